/*
 * Builds a QoS that must suit the other nodes', since DDS matches no incompatible endpoints;
 * blocked reliable writes give up after 100 ms.
 */
#include "RosQos.h"

namespace Rovikd::Dds {

dds_qos_t* RosDefaultQos() {
  dds_qos_t* qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
  dds_qset_durability(qos, DDS_DURABILITY_VOLATILE);
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 10);
  const dds_data_representation_id_t xcdr1 = DDS_DATA_REPRESENTATION_XCDR1;
  dds_qset_data_representation(qos, 1, &xcdr1);
  return qos;
}

}  // namespace Rovikd::Dds
