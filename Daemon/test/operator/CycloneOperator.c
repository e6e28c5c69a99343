/* The tests' operator on Cyclone DDS: it drives robots over cmd_vel and
 * reports what rovikd publishes, one request per line on standard input and
 * one answer per line on standard output, fields separated by tabs:
 *   drive NS V W [AGE]  publish Twist(V, W) on NS's cmd_vel 20 times a second; as a
 *                       TwistStamped stamped AGE seconds ago (-1: a zero stamp) after
 *                       "use NS stamped"
 *   use NS KIND         publish cmd_vel as KIND from now on: twist, stamped (both
 *                       reliable) or besteffort (a best-effort Twist)
 *   setpose NS X Y QZ QW  publish one PoseWithCovarianceStamped on NS's set_pose
 *   send NS LX LY LZ AX AY AZ   publish one Twist with all six fields
 *   quiet NS            stop publishing on NS (the publisher stays)
 *   leave NS            delete NS's cmd_vel publisher
 *   matched NS MS       wait until rovikd's cmd_vel reader and odom writer match
 *   odom NS MS          the next odom sample after the request, or "none"
 *   tf NS MS            the next tf message, or "none"
 *   diag NS MS          the next diagnostics message, or "none"
 *   endpoints           every remote endpoint discovered: topic, type, QoS, GUID
 *                       (32 hex digits) and user data
 *   userdata            every remote participant's user data
 *   discovery MS [24]   each node of the ros_discovery_info messages that came within
 *                       MS: participant GID, namespace, name, readers' and writers' GIDs
 *                       (hex, separated by commas); 24 for Humble's 24-byte GIDs
 * NS is "-" for no namespace. Answers start with the request's word, or "error". */
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "RosMessages.h"
#include "dds/dds.h"
#include "dds/ddsc/dds_opcodes.h"

#define MAX_ROBOTS 8
#define PUBLISH_PERIOD DDS_MSECS(50)

enum CommandKind { TWIST, STAMPED, BEST_EFFORT };

/* One namespace's topics and its current command. Find fills the slots in order and none is ever
   freed, so a pointer to a slot stays good for the whole run. The request thread and the publisher
   thread share the command fields and the cmd_vel writer under `lock`; the readers are used by the
   request thread alone. */
struct Robot {
  char name[64];
  char prefix[80];
  /* A cmdVel of 0 means that there is no writer; a negative handle is the error code of a failed
     creation. */
  dds_entity_t cmdVelTopic, cmdVel, setPose, odom, tf, diagnostics;
  enum CommandKind kind;
  int streaming;
  double age; /* of a TwistStamped's stamp, seconds; negative: a zero stamp */
  geometry_msgs_msg_dds__Twist_ twist;
};

/* Owns every topic, reader and writer made here, so deleting it at the end of main removes them
   all. */
static dds_entity_t participant;
static struct Robot robots[MAX_ROBOTS];
static int robotCount;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

/* The usual ROS 2 settings: reliable, volatile, the last 10 samples, plain XCDR1. The 100 ms bound
   how long a reliable write may block. The caller owns the result and deletes it. */
static dds_qos_t *RosQos(void) {
  dds_qos_t *qos = dds_create_qos();
  dds_data_representation_id_t xcdr1 = DDS_DATA_REPRESENTATION_XCDR1;
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
  dds_qset_durability(qos, DDS_DURABILITY_VOLATILE);
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 10);
  dds_qset_data_representation(qos, 1, &xcdr1);
  return qos;
}

/* A failed topic and a failed reader both come back as a negative code, so callers need a single
   test. The topic's handle isn't kept; the topic goes with the participant. */
static dds_entity_t Reader(const char *prefix, const char *name, const dds_topic_descriptor_t *type,
                           dds_qos_t *qos) {
  char topicName[128];
  snprintf(topicName, sizeof topicName, "%s%s", prefix, name);
  dds_entity_t topic = dds_create_topic(participant, type, topicName, qos, NULL);
  return topic < 0 ? topic : dds_create_reader(participant, topic, qos, NULL);
}

/* The cmd_vel writer of `kind`, in place of the one before. */
static dds_entity_t CommandWriter(struct Robot *robot, enum CommandKind kind) {
  char topicName[128];
  dds_qos_t *qos = RosQos();
  /* The writer goes before the topic it uses, and both go before the new pair is made, because the
     same topic name may now need another type. */
  if (robot->cmdVel > 0) dds_delete(robot->cmdVel);
  if (robot->cmdVelTopic > 0) dds_delete(robot->cmdVelTopic);
  /* Cleared so that a failed topic creation leaves 0, which Find and the "use" request take as
     having no writer. */
  robot->cmdVel = robot->cmdVelTopic = 0;
  /* Has to precede both creations below, since the topic and the writer are made from this QoS. */
  if (kind == BEST_EFFORT) dds_qset_reliability(qos, DDS_RELIABILITY_BEST_EFFORT, 0);
  snprintf(topicName, sizeof topicName, "%scmd_vel", robot->prefix);
  robot->cmdVelTopic = dds_create_topic(participant,
                                        kind == STAMPED ? &geometry_msgs_msg_dds__TwistStamped__desc
                                                        : &geometry_msgs_msg_dds__Twist__desc,
                                        topicName, qos, NULL);
  if (robot->cmdVelTopic > 0) {
    robot->cmdVel = dds_create_writer(participant, robot->cmdVelTopic, qos, NULL);
  }
  robot->kind = kind;
  dds_delete_qos(qos);
  return robot->cmdVel;
}

/* The caller holds `lock`, which keeps the writer from being replaced or deleted during the write. */
static void WriteCommand(struct Robot *robot) {
  if (robot->kind == STAMPED) {
    geometry_msgs_msg_dds__TwistStamped_ stamped;
    memset(&stamped, 0, sizeof stamped);
    stamped.header.frame_id = "base_link";
    if (robot->age >= 0) {
      /* Worked out anew for each write, so a repeated command stays equally old instead of ageing.
         At time 100.25 s an age of 1.5 gives 98.75 s, that is sec 98 and nanosec 750000000. A
         negative age skips this and leaves the zeros from memset. */
      dds_time_t at = dds_time() - (dds_time_t)(robot->age * 1e9);
      stamped.header.stamp.sec = (int32_t)(at / DDS_NSECS_IN_SEC);
      stamped.header.stamp.nanosec = (uint32_t)(at % DDS_NSECS_IN_SEC);
    }
    stamped.twist = robot->twist;
    dds_write(robot->cmdVel, &stamped);
  } else {
    dds_write(robot->cmdVel, &robot->twist);
  }
}

/* Looks a namespace up, or creates its endpoints when it is first named. The caller holds `lock`,
   as the publisher thread walks the same array. NULL means that the table is full or that an
   endpoint could not be made. */
static struct Robot *Find(const char *name) {
  int i;
  dds_qos_t *qos;
  char topicName[128];
  dds_entity_t topic;
  struct Robot *robot;
  for (i = 0; i < robotCount; ++i) {
    if (strcmp(robots[i].name, name) == 0) return &robots[i];
  }
  if (robotCount == MAX_ROBOTS) return NULL;
  robot = &robots[robotCount];
  /* The slot may hold remains of an earlier attempt that failed, because such a slot isn't counted
     and is used again. */
  memset(robot, 0, sizeof *robot);
  snprintf(robot->name, sizeof robot->name, "%s", name);
  /* "-" gives topics such as "rt/odom", and "r1" gives "rt/r1/odom"; "rt/" is the prefix ROS 2
     puts before its topic names in DDS. */
  if (strcmp(name, "-") == 0) {
    snprintf(robot->prefix, sizeof robot->prefix, "rt/");
  } else {
    snprintf(robot->prefix, sizeof robot->prefix, "rt/%s/", name);
  }
  qos = RosQos();
  CommandWriter(robot, TWIST);
  snprintf(topicName, sizeof topicName, "%sset_pose", robot->prefix);
  topic = dds_create_topic(participant, &geometry_msgs_msg_dds__PoseWithCovarianceStamped__desc,
                           topicName, qos, NULL);
  robot->setPose = topic < 0 ? topic : dds_create_writer(participant, topic, qos, NULL);
  robot->odom = Reader(robot->prefix, "odom", &nav_msgs_msg_dds__Odometry__desc, qos);
  robot->tf = Reader(robot->prefix, "tf", &tf2_msgs_msg_dds__TFMessage__desc, qos);
  robot->diagnostics =
      Reader(robot->prefix, "diagnostics", &diagnostic_msgs_msg_dds__DiagnosticArray__desc, qos);
  dds_delete_qos(qos);
  /* cmdVel is tested for 0 as well, because CommandWriter leaves 0 when its topic fails, while the
     others turn negative. */
  if (robot->cmdVel <= 0 || robot->setPose < 0 || robot->odom < 0 || robot->tf < 0 ||
      robot->diagnostics < 0) {
    return NULL;
  }
  /* Counted only once all endpoints exist, so the publisher and later lookups never meet a
     half-made robot. */
  ++robotCount;
  return robot;
}

/* Runs beside the request loop until the process ends and repeats the last command of each
   streaming robot, so a "drive" goes on while other requests are handled or waited for. */
static void *Publish(void *unused) {
  (void)unused;
  for (;;) {
    int i;
    pthread_mutex_lock(&lock);
    for (i = 0; i < robotCount; ++i) {
      if (robots[i].streaming) WriteCommand(&robots[i]);
    }
    pthread_mutex_unlock(&lock);
    /* Sleeps without the lock, which leaves requests the time between two rounds to change a
       robot. */
    dds_sleepfor(PUBLISH_PERIOD);
  }
  return NULL;
}

/* Drops what the reader holds, then waits for the next sample into `sample`. */
static int Next(dds_entity_t reader, void *sample, dds_duration_t timeout) {
  /* A null pointer makes dds_take lend its own memory, so each sample dropped below is followed by
     dds_return_loan. */
  void *samples[1] = {NULL};
  dds_sample_info_t info;
  dds_entity_t waitset = dds_create_waitset(participant);
  dds_entity_t condition = dds_create_readcondition(reader, DDS_ANY_STATE);
  /* One absolute deadline covers all the rounds of the loop, so wake-ups without a usable sample
     don't lengthen the wait. */
  dds_time_t deadline = dds_time() + timeout;
  int found = 0;
  while (dds_take(reader, samples, &info, 1, 1) > 0) dds_return_loan(reader, samples, 1);
  dds_waitset_attach(waitset, condition, 0);
  while (!found && dds_time() < deadline) {
    dds_waitset_wait_until(waitset, NULL, 0, deadline);
    /* With a real pointer dds_take copies into the caller's sample and there is no loan to return.
       The sample must come from the type's own alloc function, and the caller frees it together
       with its strings. */
    samples[0] = sample;
    while (!found && dds_take(reader, samples, &info, 1, 1) > 0) found = info.valid_data;
  }
  dds_delete(waitset);
  dds_delete(condition);
  return found;
}

static const char *Reliability(const dds_qos_t *qos) {
  dds_reliability_kind_t kind;
  dds_duration_t blocking;
  if (!dds_qget_reliability(qos, &kind, &blocking)) return "?";
  return kind == DDS_RELIABILITY_RELIABLE ? "RELIABLE" : "BEST_EFFORT";
}

/* NOT_VOLATILE stands for every stronger kind, transient-local included; "?" means that the QoS
   doesn't carry the setting. */
static const char *Durability(const dds_qos_t *qos) {
  dds_durability_kind_t kind;
  if (!dds_qget_durability(qos, &kind)) return "?";
  return kind == DDS_DURABILITY_VOLATILE ? "VOLATILE" : "NOT_VOLATILE";
}

static void History(const dds_qos_t *qos, char *text, size_t size) {
  dds_history_kind_t kind;
  int32_t depth;
  if (!dds_qget_history(qos, &kind, &depth)) {
    snprintf(text, size, "?");
  } else if (kind == DDS_HISTORY_KEEP_ALL) {
    snprintf(text, size, "KEEP_ALL");
  } else {
    snprintf(text, size, "KEEP_LAST %d", (int)depth);
  }
}

/* A missing or empty list counts as XCDR1, which is the DDS default. Otherwise the first entry
   decides, so a list that starts with another format prints OTHER even if XCDR1 follows. */
static const char *Representation(const dds_qos_t *qos) {
  uint32_t count = 0;
  dds_data_representation_id_t *values = NULL;
  const char *name = "XCDR1";
  if (dds_qget_data_representation(qos, &count, &values) && count > 0) {
    name = values[0] == DDS_DATA_REPRESENTATION_XCDR1 ? "XCDR1" : "OTHER";
  }
  dds_free(values);
  return name;
}

/* `text` needs 2 * size + 1 bytes: 33 for a 16-byte GUID and 49 for a 24-byte GID. */
static void Hex(const unsigned char *bytes, size_t size, char *text) {
  size_t i;
  for (i = 0; i < size; ++i) sprintf(text + 2 * i, "%02x", bytes[i]);
  text[2 * size] = '\0';
}

/* Prints one line for each remote endpoint that is alive, from the built-in topic given. The
   reader is made for this one request and takes up to 32 samples. */
static void Endpoints(dds_entity_t builtin, const char *kind, const dds_guid_t *own) {
  void *samples[32] = {NULL};
  dds_sample_info_t infos[32];
  dds_entity_t reader = dds_create_reader(participant, builtin, NULL, NULL);
  int count = dds_read(reader, samples, infos, 32, 32);
  int i;
  for (i = 0; i < count; ++i) {
    const dds_builtintopic_endpoint_t *endpoint = samples[i];
    char history[32], guid[33];
    void *userData = NULL;
    size_t userDataSize = 0;
    /* The first 12 bytes of a GUID name the participant, so this comparison leaves out the
       operator's own endpoints. Samples without data and endpoints that have gone are skipped too. */
    if (!infos[i].valid_data || infos[i].instance_state != DDS_IST_ALIVE ||
        memcmp(endpoint->participant_key.v, own->v, 12) == 0) {
      continue;
    }
    History(endpoint->qos, history, sizeof history);
    Hex(endpoint->key.v, 16, guid);
    if (!dds_qget_userdata(endpoint->qos, &userData, &userDataSize)) userDataSize = 0;
    /* User data is counted bytes without a terminator, hence the explicit length. The names belong
       to the loaned samples and must be printed before the loan is returned. */
    printf("endpoint\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%.*s\n", kind, endpoint->topic_name,
           endpoint->type_name, Reliability(endpoint->qos), Durability(endpoint->qos), history,
           Representation(endpoint->qos), guid, (int)userDataSize,
           userData ? (const char *)userData : "");
    /* dds_qget_userdata hands out a copy, which is separate from the loan and has to be freed for
       each endpoint. */
    dds_free(userData);
  }
  if (count > 0) dds_return_loan(reader, samples, count);
  dds_delete(reader);
}

static void UserData(const dds_guid_t *own) {
  void *samples[32] = {NULL};
  dds_sample_info_t infos[32];
  dds_entity_t reader =
      dds_create_reader(participant, DDS_BUILTIN_TOPIC_DCPSPARTICIPANT, NULL, NULL);
  int count = dds_read(reader, samples, infos, 32, 32);
  int i;
  for (i = 0; i < count; ++i) {
    const dds_builtintopic_participant_t *remote = samples[i];
    void *value = NULL;
    size_t size = 0;
    if (!infos[i].valid_data || memcmp(remote->key.v, own->v, 12) == 0) continue;
    if (dds_qget_userdata(remote->qos, &value, &size)) {
      printf("userdata\t%.*s\n", (int)size, (const char *)value);
    } else {
      /* A participant without user data still gets its line, with an empty field. */
      printf("userdata\t\n");
    }
    dds_free(value);
  }
  if (count > 0) dds_return_loan(reader, samples, count);
  dds_delete(reader);
}

/* Humble's ParticipantEntitiesInfo under the type name all distributions use. */
static const dds_topic_descriptor_t *HumbleDiscoveryType(void) {
  /* Built on the first call and kept, because the topic is created from this pointer. Only the
     request thread comes here, so the flag needs no lock. */
  static dds_topic_descriptor_t renamed;
  static int made = 0;
  if (!made) {
    /* The generated descriptor is constant, so a copy is changed. The type metadata is dropped
       along with its flag because it describes the type under its generated name, not the one set
       here. */
    memcpy(&renamed, &rmw_dds_common_humble_msg_dds__ParticipantEntitiesInfo__desc, sizeof renamed);
    *(uint32_t *)&renamed.m_flagset &= ~DDS_TOPIC_XTYPES_METADATA;
    *(const char **)&renamed.m_typename = "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_";
    memset((void *)&renamed.type_information, 0, sizeof renamed.type_information);
    memset((void *)&renamed.type_mapping, 0, sizeof renamed.type_mapping);
    made = 1;
  }
  return &renamed;
}

/* The GIDs lie one after another as plain bytes, so `size` is the step between them. An empty list
   still prints its tab, which keeps the columns in place. */
static void PrintGids(const unsigned char *gids, uint32_t count, size_t size) {
  uint32_t i;
  char text[49];
  printf("\t");
  for (i = 0; i < count; ++i) {
    Hex(gids + i * size, size, text);
    printf("%s%s", i > 0 ? "," : "", text);
  }
}

/* Both layouts print alike: only the GID's size differs. */
#define PRINT_NODES(Info, info, size)                                                              \
  do {                                                                                             \
    uint32_t n;                                                                                    \
    char gid[49];                                                                                  \
    Hex((info)->gid.data, size, gid);                                                              \
    for (n = 0; n < (info)->node_entities_info_seq._length; ++n) {                                 \
      const Info *node = &(info)->node_entities_info_seq._buffer[n];                               \
      printf("node\t%s\t%s\t%s", gid, node->node_namespace, node->node_name);                      \
      PrintGids((const unsigned char *)node->reader_gid_seq._buffer, node->reader_gid_seq._length, \
                size);                                                                             \
      PrintGids((const unsigned char *)node->writer_gid_seq._buffer, node->writer_gid_seq._length, \
                size);                                                                             \
      printf("\n");                                                                                \
    }                                                                                              \
  } while (0)

/* Prints from the first read that finds samples, so it can return well before the timeout; when
   none come, nothing is printed here and the caller's end line is the whole answer. */
static void Discovery(dds_duration_t timeout, int humble) {
  /* One reader for each GID layout, made on first use and kept for later requests. 0 means not
     made yet; a failed creation stays as its negative code and is reported again each time. */
  static dds_entity_t readers[2];
  dds_entity_t *reader = &readers[humble ? 1 : 0];
  void *samples[16] = {NULL};
  dds_sample_info_t infos[16];
  dds_time_t deadline = dds_time() + timeout;
  int count = 0, i;
  if (*reader == 0) {
    dds_qos_t *qos = dds_create_qos();
    dds_entity_t topic;
    dds_data_representation_id_t xcdr1 = DDS_DATA_REPRESENTATION_XCDR1;
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    /* Transient-local lets a reader that joins late still receive what was published before it
       existed. */
    dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 1);
    dds_qset_data_representation(qos, 1, &xcdr1);
    topic = dds_create_topic(
        participant,
        humble ? HumbleDiscoveryType() : &rmw_dds_common_msg_dds__ParticipantEntitiesInfo__desc,
        "ros_discovery_info", qos, NULL);
    *reader = topic < 0 ? topic : dds_create_reader(participant, topic, qos, NULL);
    dds_delete_qos(qos);
  }
  if (*reader < 0) {
    printf("error\tno ros_discovery_info reader: %s\n", dds_strretcode(*reader));
    return;
  }
  while (count <= 0 && dds_time() < deadline) {
    /* Reading instead of taking leaves the samples in the reader, so a later request can print
       them again. */
    count = dds_read(*reader, samples, infos, 16, 16);
    if (count <= 0) dds_sleepfor(DDS_MSECS(20));
  }
  for (i = 0; i < count; ++i) {
    if (!infos[i].valid_data) continue;
    if (humble) {
      PRINT_NODES(rmw_dds_common_humble_msg_dds__NodeEntitiesInfo_,
                  (const rmw_dds_common_humble_msg_dds__ParticipantEntitiesInfo_ *)samples[i], 24);
    } else {
      PRINT_NODES(rmw_dds_common_msg_dds__NodeEntitiesInfo_,
                  (const rmw_dds_common_msg_dds__ParticipantEntitiesInfo_ *)samples[i], 16);
    }
  }
  if (count > 0) dds_return_loan(*reader, samples, count);
}

/* Polls every 20 ms until some reader is matched. A volatile writer doesn't keep samples for
   readers that match later, so "setpose" waits here before it writes its only sample. */
static int WriterMatched(dds_entity_t writer, dds_duration_t timeout) {
  dds_time_t deadline = dds_time() + timeout;
  while (dds_time() < deadline) {
    dds_publication_matched_status_t status;
    dds_get_publication_matched_status(writer, &status);
    if (status.current_count > 0) return 1;
    dds_sleepfor(DDS_MSECS(20));
  }
  return 0;
}

/* Both directions have to be up at the same time: a reader for cmd_vel and a writer for odom.
   Either can match first, so a test that drives and then reads odom needs the two. */
static int Matched(struct Robot *robot, dds_duration_t timeout) {
  dds_time_t deadline = dds_time() + timeout;
  while (dds_time() < deadline) {
    dds_publication_matched_status_t publication;
    dds_subscription_matched_status_t subscription;
    dds_get_publication_matched_status(robot->cmdVel, &publication);
    dds_get_subscription_matched_status(robot->odom, &subscription);
    if (publication.current_count > 0 && subscription.current_count > 0) return 1;
    dds_sleepfor(DDS_MSECS(20));
  }
  return 0;
}

/* Counting the word as field 0, the frames are fields 1 and 2, the stamp 3 and 4, the position 5
   to 7, the orientation 8 to 11, the twist 12 to 17, the pose covariance 18 to 53 and the twist
   covariance 54 to 89. */
static void PrintOdometry(const nav_msgs_msg_dds__Odometry_ *odom) {
  const geometry_msgs_msg_dds__Pose_ *pose = &odom->pose.pose;
  const geometry_msgs_msg_dds__Twist_ *twist = &odom->twist.twist;
  int i;
  printf("odom\t%s\t%s\t%d\t%u", odom->header.frame_id, odom->child_frame_id,
         (int)odom->header.stamp.sec, (unsigned)odom->header.stamp.nanosec);
  printf("\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g", pose->position.x, pose->position.y,
         pose->position.z, pose->orientation.x, pose->orientation.y, pose->orientation.z,
         pose->orientation.w);
  printf("\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g", twist->linear.x, twist->linear.y, twist->linear.z,
         twist->angular.x, twist->angular.y, twist->angular.z);
  for (i = 0; i < 36; ++i) printf("\t%g", odom->pose.covariance[i]);
  for (i = 0; i < 36; ++i) printf("\t%g", odom->twist.covariance[i]);
  printf("\n");
}

/* Handles one request line on the main thread. Requests that wait do so without `lock`, so
   streaming commands keep flowing meanwhile. */
static void Handle(char *line) {
  char word[32] = "", name[64] = "-";
  double a[6] = {0, 0, 0, 0, 0, 0};
  struct Robot *robot = NULL;
  dds_guid_t own;
  /* One pattern serves all requests, and `fields` tells how much was there. Numbers left out stay
     0, and a name left out stays "-". The widths are one less than the buffers, for the
     terminator. */
  int fields = sscanf(line, "%31s %63s %lf %lf %lf %lf %lf %lf", word, name, &a[0], &a[1], &a[2],
                      &a[3], &a[4], &a[5]);
  if (fields < 1) return;
  dds_get_guid(participant, &own);
  /* The three requests without a namespace are settled before Find; otherwise the time in
     "discovery 3000" would be taken for a robot's name and get topics of its own. */
  if (strcmp(word, "endpoints") == 0) {
    Endpoints(DDS_BUILTIN_TOPIC_DCPSPUBLICATION, "pub", &own);
    Endpoints(DDS_BUILTIN_TOPIC_DCPSSUBSCRIPTION, "sub", &own);
    printf("endpoints\tend\n");
    return;
  }
  if (strcmp(word, "discovery") == 0) {
    /* The milliseconds stand where other requests have the namespace, so they are read from
       `name`. In "discovery 3000 24" the 24 is a[0] and makes three fields. */
    Discovery(DDS_MSECS((int64_t)atof(name)), fields >= 3 && a[0] == 24);
    printf("discovery\tend\n");
    return;
  }
  if (strcmp(word, "userdata") == 0) {
    UserData(&own);
    printf("userdata\tend\n");
    return;
  }
  pthread_mutex_lock(&lock);
  /* Any request that names a new namespace creates its endpoints here, even "quiet" or "matched".
     A line without a namespace gets the error below. */
  robot = fields >= 2 ? Find(name) : NULL;
  pthread_mutex_unlock(&lock);
  if (robot == NULL) {
    printf("error\tno robot topics for '%s'\n", name);
    return;
  }
  if (strcmp(word, "drive") == 0 || strcmp(word, "send") == 0) {
    geometry_msgs_msg_dds__Twist_ twist;
    memset(&twist, 0, sizeof twist);
    if (strcmp(word, "drive") == 0) {
      twist.linear.x = a[0];
      twist.angular.z = a[1];
    } else {
      twist.linear.x = a[0];
      twist.linear.y = a[1];
      twist.linear.z = a[2];
      twist.angular.x = a[3];
      twist.angular.y = a[4];
      twist.angular.z = a[5];
    }
    pthread_mutex_lock(&lock);
    robot->twist = twist;
    /* "send" writes once and also ends a stream that was running; "drive" starts one or changes
       its command. */
    robot->streaming = strcmp(word, "drive") == 0;
    /* "drive - 0.2 0 -1" has five fields, so a[2] = -1 is the age. For "send" a[2] is LZ, so the
       age stays 0 there. */
    robot->age = strcmp(word, "drive") == 0 && fields >= 5 ? a[2] : 0;
    /* The first sample goes out at once instead of waiting for the publisher's next round. */
    WriteCommand(robot);
    pthread_mutex_unlock(&lock);
    printf("%s\tok\n", word);
  } else if (strcmp(word, "use") == 0) {
    char kind[16] = "";
    enum CommandKind chosen;
    /* The kind is a word, so the number pattern above stopped before it; the line is scanned
       again, past the first two words. */
    sscanf(line, "%*s %*s %15s", kind);
    if (strcmp(kind, "twist") == 0) {
      chosen = TWIST;
    } else if (strcmp(kind, "stamped") == 0) {
      chosen = STAMPED;
    } else if (strcmp(kind, "besteffort") == 0) {
      chosen = BEST_EFFORT;
    } else {
      printf("error\tunknown command kind '%s'\n", kind);
      return;
    }
    pthread_mutex_lock(&lock);
    /* Streaming stops with the change of kind, so the new writer stays silent until the next
       "drive" or "send". */
    robot->streaming = 0;
    CommandWriter(robot, chosen);
    pthread_mutex_unlock(&lock);
    printf("use\t%s\n", robot->cmdVel > 0 ? "ok" : "none");
  } else if (strcmp(word, "setpose") == 0) {
    geometry_msgs_msg_dds__PoseWithCovarianceStamped_ pose;
    memset(&pose, 0, sizeof pose);
    pose.header.frame_id = "odom";
    pose.pose.pose.position.x = a[0];
    pose.pose.pose.position.y = a[1];
    pose.pose.pose.orientation.z = a[2];
    pose.pose.pose.orientation.w = a[3];
    /* Waits up to 30 seconds. On "none" nothing was written, so the request can simply be
       repeated. */
    if (WriterMatched(robot->setPose, DDS_SECS(30))) {
      dds_write(robot->setPose, &pose);
      printf("setpose\tok\n");
    } else {
      printf("setpose\tnone\n");
    }
  } else if (strcmp(word, "quiet") == 0) {
    pthread_mutex_lock(&lock);
    robot->streaming = 0;
    pthread_mutex_unlock(&lock);
    printf("quiet\tok\n");
  } else if (strcmp(word, "leave") == 0) {
    pthread_mutex_lock(&lock);
    /* Cleared under the same lock that covers the deletion, so the publisher doesn't write to a
       deleted writer. The topic stays, and a later "use" replaces it and makes a new writer. */
    robot->streaming = 0;
    dds_delete(robot->cmdVel);
    robot->cmdVel = 0;
    pthread_mutex_unlock(&lock);
    printf("leave\tok\n");
  } else if (strcmp(word, "matched") == 0) {
    printf("matched\t%s\n", Matched(robot, DDS_MSECS((int64_t)a[0])) ? "ok" : "none");
  } else if (strcmp(word, "odom") == 0) {
    nav_msgs_msg_dds__Odometry_ *odom = nav_msgs_msg_dds__Odometry___alloc();
    if (Next(robot->odom, odom, DDS_MSECS((int64_t)a[0]))) {
      PrintOdometry(odom);
    } else {
      printf("odom\tnone\n");
    }
    nav_msgs_msg_dds__Odometry__free(odom, DDS_FREE_ALL);
  } else if (strcmp(word, "tf") == 0) {
    tf2_msgs_msg_dds__TFMessage_ *tf = tf2_msgs_msg_dds__TFMessage___alloc();
    /* A message that arrives without transforms is answered like a timeout, with "none". The count
       printed covers the whole message, but only the first transform is shown. */
    if (Next(robot->tf, tf, DDS_MSECS((int64_t)a[0])) && tf->transforms._length > 0) {
      const geometry_msgs_msg_dds__TransformStamped_ *t = &tf->transforms._buffer[0];
      printf("tf\t%u\t%s\t%s\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\n",
             (unsigned)tf->transforms._length, t->header.frame_id, t->child_frame_id,
             t->transform.translation.x, t->transform.translation.y, t->transform.translation.z,
             t->transform.rotation.x, t->transform.rotation.y, t->transform.rotation.z,
             t->transform.rotation.w);
    } else {
      printf("tf\tnone\n");
    }
    tf2_msgs_msg_dds__TFMessage__free(tf, DDS_FREE_ALL);
  } else if (strcmp(word, "diag") == 0) {
    diagnostic_msgs_msg_dds__DiagnosticArray_ *array =
        diagnostic_msgs_msg_dds__DiagnosticArray___alloc();
    /* As with tf, an empty array counts as "none" and only the first status is printed. Its values
       follow as key=value, so the number of fields varies. */
    if (Next(robot->diagnostics, array, DDS_MSECS((int64_t)a[0])) && array->status._length > 0) {
      const diagnostic_msgs_msg_dds__DiagnosticStatus_ *status = &array->status._buffer[0];
      uint32_t i;
      printf("diag\t%u\t%u\t%s\t%s\t%s", (unsigned)array->status._length, (unsigned)status->level,
             status->name, status->message, status->hardware_id);
      for (i = 0; i < status->values._length; ++i) {
        printf("\t%s=%s", status->values._buffer[i].key, status->values._buffer[i].value);
      }
      printf("\n");
    } else {
      printf("diag\tnone\n");
    }
    diagnostic_msgs_msg_dds__DiagnosticArray__free(array, DDS_FREE_ALL);
  } else {
    printf("error\tunknown request '%s'\n", word);
  }
}

int main(void) {
  char line[512];
  pthread_t publisher;
  const char *domainText = getenv("ROS_DOMAIN_ID");
  /* An unset or empty ROS_DOMAIN_ID means domain 0, the ROS 2 default. */
  dds_domainid_t domain = domainText && *domainText ? (dds_domainid_t)atoi(domainText) : 0;
  dds_qos_t *qos = dds_create_qos();
  /* ROS 2 participants announce their enclave in this form. The length 10 counts the characters
     without the terminator. */
  dds_qset_userdata(qos, "enclave=/;", 10);
  participant = dds_create_participant(domain, qos, NULL);
  dds_delete_qos(qos);
  if (participant < 0) {
    fprintf(stderr, "cyclone-operator: no participant: %s\n", dds_strretcode(participant));
    return 1;
  }
  pthread_create(&publisher, NULL, Publish, NULL);
  /* Output to a pipe would otherwise be held back in blocks, and whoever waits for "ready" or an
     answer would not see it. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("ready\n");
  while (fgets(line, sizeof line, stdin) != NULL) {
    if (strncmp(line, "quit", 4) == 0) break;
    Handle(line);
    fflush(stdout);
  }
  /* Leaves the domain cleanly, as an operator that ends normally does. */
  pthread_mutex_lock(&lock);
  /* The lock is taken and not given back, so the publisher can't write while its writers disappear
     with the participant; returning from main then ends that thread. */
  dds_delete(participant);
  return 0;
}
