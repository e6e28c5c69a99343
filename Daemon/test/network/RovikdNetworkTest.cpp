// rovikd on a network that the test makes: network namespaces joined by veth
// pairs or a bridge, or one namespace's loopback, never the machine's own
// interfaces. Needs root; skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DdsOperator.h"
#include "Log.h"
#include "RcmSim/SimulatedRcm.h"
#include "Replug.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/NetworkNamespaces.h"
#include "ros/RosNames.h"
#include "ros/TypeHash.h"

namespace RovikdTest {
namespace {

using namespace std::chrono_literals;
using TestSupport::Link;
using TestSupport::NamespacesUnavailable;
using TestSupport::NetworkNamespace;

const std::string& Unavailable() {
  static const std::string reason =
      NamespacesUnavailable().empty()
          ? std::string()
          : NamespacesUnavailable() + " (the root pass of .ci/run runs these tests)";
  return reason;
}

// Where the test's operator stands relative to rovikd.
enum class Net { Loopback, Veth };

// The robot's namespace and the operator's: the same one on a loopback.
class Network {
 public:
  // On the loopback operatorNs stays null, and OperatorNs() then gives the robot's namespace: both
  // programs share one interface. On veth each side's DDS is held to its own end of the pair.
  explicit Network(Net net) : robot("robot") {
    if (net == Net::Loopback) {
      robot.LoopbackMulticast();
      robotEnvironment = operatorEnvironment = {CycloneOn("lo")};
      return;
    }
    operatorNs = std::make_unique<NetworkNamespace>("operator");
    Link(robot, "veth-robot", "10.77.0.1/24", *operatorNs, "veth-operator", "10.77.0.2/24");
    robotEnvironment = {CycloneOn("veth-robot")};
    operatorEnvironment = {CycloneOn("veth-operator")};
  }
  const std::string& RobotNs() const { return robot.Name(); }
  const std::string& OperatorNs() const { return operatorNs ? operatorNs->Name() : robot.Name(); }

  std::vector<std::string> robotEnvironment, operatorEnvironment;

 private:
  NetworkNamespace robot;
  std::unique_ptr<NetworkNamespace> operatorNs;
};

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Unavailable().empty()) GTEST_SKIP() << Unavailable();
  }

  // Builds a fresh network, then rovikd with its simulated robot, then the operator, and takes
  // down an earlier set in the reverse order, since the processes live in the namespaces. `extra`
  // goes into both environments, for settings that the two sides must share, such as the DDS
  // domain. A test may call this more than once.
  void Bring(Net net, const std::vector<std::string>& options = {},
             const std::string& program = CYCLONE_OPERATOR, std::vector<std::string> extra = {}) {
    // The namespaces of a network brought before go first: the names are reused.
    op.reset();
    robot.reset();
    network.reset();
    network = std::make_unique<Network>(net);
    std::vector<std::string> robotEnvironment = network->robotEnvironment;
    robotEnvironment.insert(robotEnvironment.end(), extra.begin(), extra.end());
    robot = std::make_unique<RobotUnderTest>(network->RobotNs(), options, robotEnvironment);
    std::vector<std::string> operatorEnvironment = network->operatorEnvironment;
    operatorEnvironment.insert(operatorEnvironment.end(), extra.begin(), extra.end());
    op = std::make_unique<DdsOperator>(program, network->OperatorNs(), operatorEnvironment);
  }

  void TearDown() override {
    if (robot && HasFailure()) std::cerr << "rovikd said:\n" << robot->Daemon().Errors();
  }

  // Declared in the order they are built: members are destroyed in reverse, so the operator and
  // rovikd end before their namespaces are removed.
  std::unique_ptr<Network> network;
  std::unique_ptr<RobotUnderTest> robot;
  std::unique_ptr<DdsOperator> op;
};

// Both operators, on both networks: the robot moves as commanded, and odom
// follows where the simulated robot truly is.
struct DriveCase {
  const char* name;
  Net net;
  const char* program;
};

class DrivesAsCommanded : public NetworkTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DrivesAsCommanded, AndOdomFollowsTheTruePose) {
  Bring(GetParam().net, {"--cmd-timeout", "1"}, GetParam().program);
  ASSERT_TRUE(op->Matched("-"));

  op->Drive("-", 0.2, 0.4);
  ASSERT_TRUE(Eventually([&] { return robot->DrivesAt(0.2, 0.4); }));
  ASSERT_TRUE(Eventually([&] { return robot->Sim().TruePose().x > 0.1; }));
  // The twist is the odometer's encoder travel over the time between two
  // passes, which a loaded machine stretches or shrinks: the median of a few.
  std::vector<double> forward, turn;
  for (int i = 0; i < 5; ++i) {
    const auto moving = op->NextOdometry("-");
    ASSERT_TRUE(moving);
    forward.push_back(moving->vx);
    turn.push_back(moving->az);
  }
  std::nth_element(forward.begin(), forward.begin() + 2, forward.end());
  std::nth_element(turn.begin(), turn.begin() + 2, turn.end());
  EXPECT_NEAR(forward[2], 0.2, 0.03);
  EXPECT_NEAR(turn[2], 0.4, 0.08);

  op->Drive("-", 0.0, 0.0);
  ASSERT_TRUE(Eventually([&] { return robot->DrivesAt(0.0, 0.0); }));
  // Two readings on from standing still, odom has caught up with the robot.
  ASSERT_TRUE(op->NextOdometry("-"));
  const auto standing = op->NextOdometry("-");
  ASSERT_TRUE(standing);
  const RcmSim::Pose truth = robot->Sim().TruePose();
  EXPECT_NEAR(standing->x, truth.x, 0.01);
  EXPECT_NEAR(standing->y, truth.y, 0.01);
  EXPECT_NEAR(standing->Yaw(), truth.theta, 0.02);
  EXPECT_GT(truth.theta, 0.1);
  EXPECT_NEAR(standing->vx, 0.0, 1e-6);
}

// Fast DDS's operator where the build has it (see test/CMakeLists.txt).
std::vector<DriveCase> DriveCases() {
  std::vector<DriveCase> cases = {{"CycloneOverVeth", Net::Veth, CYCLONE_OPERATOR},
                                  {"CycloneOnLoopback", Net::Loopback, CYCLONE_OPERATOR}};
  if (*FASTDDS_OPERATOR != '\0') {
    cases.push_back({"FastDdsOverVeth", Net::Veth, FASTDDS_OPERATOR});
    cases.push_back({"FastDdsOnLoopback", Net::Loopback, FASTDDS_OPERATOR});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(, DrivesAsCommanded, ::testing::ValuesIn(DriveCases()),
                         [](const auto& named) { return std::string(named.param.name); });

// What a ROS 2 node sees: names, types, QoS, frames and values of each topic.
struct TopicCase {
  const char* name;
  Net net;
  const char* robotNamespace;  // "-" for none
  const char* domain;
};

class Topics : public NetworkTest, public ::testing::WithParamInterface<TopicCase> {};

TEST_P(Topics, AreRos2s) {
  const std::string ns = GetParam().robotNamespace;
  const std::string prefix = ns == "-" ? "rt/" : "rt/" + ns + "/";
  const std::string frames = ns == "-" ? "" : ns + "/";
  std::vector<std::string> options;
  if (ns != "-") options = {"--namespace", ns};
  Bring(GetParam().net, options, CYCLONE_OPERATOR,
        {std::string("ROS_DOMAIN_ID=") + GetParam().domain});
  ASSERT_TRUE(op->Matched(ns));

  std::vector<std::string> seen;
  for (const auto& endpoint : op->AskList("endpoints")) {
    if (endpoint.size() < 8 || endpoint[2].rfind(prefix, 0) != 0) continue;
    // Each endpoint's type hash, as ROS 2's from Iron on: "pkg::msg::dds_::T_" is pkg/msg/T.
    std::string rosType = endpoint[3].substr(0, endpoint[3].size() - 1);
    rosType.replace(rosType.find("::dds_::"), 8, "/");
    rosType.replace(rosType.find("::"), 2, "/");
    ASSERT_EQ(endpoint.size(), 10u);
    EXPECT_EQ(endpoint[9], "typehash=" + Rovikd::Ros::TypeHash(rosType) + ";") << endpoint[2];
    seen.push_back(endpoint[1] + " " + endpoint[2] + " " + endpoint[3] + " " + endpoint[4] + " " +
                   endpoint[5] + " " + endpoint[6] + " " + endpoint[7]);
  }
  std::sort(seen.begin(), seen.end());
  const std::string qos = " RELIABLE VOLATILE KEEP_LAST 10 XCDR1";
  const std::vector<std::string> expected = {
      "pub " + prefix + "diagnostics diagnostic_msgs::msg::dds_::DiagnosticArray_" + qos,
      "pub " + prefix + "odom nav_msgs::msg::dds_::Odometry_" + qos,
      "pub " + prefix + "tf tf2_msgs::msg::dds_::TFMessage_" + qos,
      // Best effort: a publisher of either reliability matches it.
      "sub " + prefix +
          "cmd_vel geometry_msgs::msg::dds_::Twist_ BEST_EFFORT VOLATILE KEEP_LAST 10 XCDR1",
      "sub " + prefix + "set_pose geometry_msgs::msg::dds_::PoseWithCovarianceStamped_" + qos,
  };
  EXPECT_EQ(seen, expected);
  const auto users = op->AskList("userdata");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].at(1), "enclave=/;");

  const auto odom = op->NextOdometry(ns);
  ASSERT_TRUE(odom);
  EXPECT_EQ(odom->frame, frames + "odom");
  EXPECT_EQ(odom->child, frames + "base_link");
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(odom->stamp, now, 10.0);
  EXPECT_EQ(odom->z, 0.0);
  EXPECT_EQ(odom->poseCovariance, Rovikd::Ros::DiagonalCovariance(Rovikd::Ros::kPoseVariance));
  EXPECT_EQ(odom->twistCovariance, Rovikd::Ros::DiagonalCovariance(Rovikd::Ros::kTwistVariance));

  const auto tf = op->Ask("tf " + ns + " 10000");
  ASSERT_EQ(tf.size(), 11u) << tf.at(1);
  EXPECT_EQ(tf[1], "1");
  EXPECT_EQ(tf[2], frames + "odom");
  EXPECT_EQ(tf[3], frames + "base_link");

  const auto diag = op->Ask("diag " + ns + " 10000");
  ASSERT_GE(diag.size(), 6u) << diag.at(1);
  EXPECT_EQ(diag[1], "1");
  EXPECT_EQ(diag[2], "0") << diag[4];
  EXPECT_EQ(diag[3], "rovikd: link");
  EXPECT_EQ(diag[5], robot->Sim().PortPath());
  std::vector<std::string> keys;
  for (std::size_t i = 6; i < diag.size(); ++i)
    keys.push_back(diag[i].substr(0, diag[i].find('=')));
  EXPECT_EQ(keys, (std::vector<std::string>{"port", "exchanges", "failures", "timeouts",
                                            "last round trip (ms)", "max round trip (ms)",
                                            "odometer rate (Hz)"}));
}

INSTANTIATE_TEST_SUITE_P(
    , Topics,
    ::testing::Values(TopicCase{"OnLoopbackInDomain7", Net::Loopback, "-", "7"},
                      TopicCase{"OverVethWithANamespace", Net::Veth, "lab/r1", ""}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(NetworkTest, UsesOnlyLinearXAndAngularZAndStopsOnANonFiniteOne) {
  Bring(Net::Veth, {"--cmd-timeout", "5"});
  ASSERT_TRUE(op->Matched("-"));
  // One Twist, not repeated: 0.2 as linear x, 0 as angular z and 3 in the four fields between. If
  // one of those counted, the wheels would not match (0.2, 0). The time-out of 5 s leaves the
  // single command standing long enough to be seen.
  op->Ask("send - 0.2 3 3 3 3 0");
  EXPECT_TRUE(Eventually([&] { return robot->DrivesAt(0.2, 0.0); }));
  op->Ask("send - nan 0 0 0 0 0");
  EXPECT_TRUE(Eventually([&] { return robot->Stopped(); }));
  // The wheels would also stop at the time-out, so the message is what ties the stop to the value.
  EXPECT_TRUE(robot->Daemon().WaitForErrors("not a finite number; stopping the wheels", 20s));
  op->Ask("send - 0.1 0 0 0 0 0.2");
  EXPECT_TRUE(Eventually([&] { return robot->DrivesAt(0.1, 0.2); }));
  op->Ask("send - 0 0 0 0 0 inf");
  EXPECT_TRUE(Eventually([&] { return robot->Stopped(); }));
}

// The commands ROS 2's tools send: TwistStamped (diff_drive_controller's
// since Jazzy, Nav2's default from Kilted on) and best-effort publishers
// (joysticks, bridges), from both DDS implementations.
struct CommandCase {
  const char* name;
  const char* program;
  const char* distro;
};

class Commands : public NetworkTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Commands, AStampedPublisherDrivesUnlessItsStampIsStale) {
  Bring(Net::Veth, {"--cmd-timeout", "1", "--ros-distro", GetParam().distro}, GetParam().program);
  ASSERT_EQ(op->Ask("use - stamped").at(1), "ok");
  // Matched only once rovikd reads the type the publisher announces.
  ASSERT_TRUE(op->Matched("-"));
  EXPECT_TRUE(robot->Daemon().WaitForErrors("geometry_msgs/msg/TwistStamped", 20s));

  op->Ask("drive - 0.2 0.4 0");
  ASSERT_TRUE(Eventually([&] { return robot->DrivesAt(0.2, 0.4); }));
  // Stamped 5 s ago, beyond the 1 s time-out: dropped, so the wheels stop at the time-out.
  op->Ask("drive - 0.1 0 5");
  ASSERT_TRUE(Eventually([&] { return robot->Stopped(); }));
  EXPECT_TRUE(robot->Daemon().WaitForErrors("cmd_vel: dropped a command stamped", 20s));
  EXPECT_FALSE(Eventually([&] { return robot->DrivesAt(0.1, 0.0); }, 1500ms));
  // A zero stamp is taken as now.
  op->Ask("drive - 0.15 0 -1");
  EXPECT_TRUE(Eventually([&] { return robot->DrivesAt(0.15, 0.0); }));
}

TEST_P(Commands, ABestEffortPublisherDrivesAndAPlainTwistStillDoes) {
  Bring(Net::Veth, {"--cmd-timeout", "1", "--ros-distro", GetParam().distro}, GetParam().program);
  ASSERT_EQ(op->Ask("use - besteffort").at(1), "ok");
  ASSERT_TRUE(op->Matched("-"));
  op->Drive("-", 0.2, -0.3);
  ASSERT_TRUE(Eventually([&] { return robot->DrivesAt(0.2, -0.3); }));
  ASSERT_EQ(op->Ask("use - twist").at(1), "ok");
  ASSERT_TRUE(op->Matched("-"));
  op->Drive("-", 0.1, 0.2);
  EXPECT_TRUE(Eventually([&] { return robot->DrivesAt(0.1, 0.2); }));
}

// Kilted expects TwistStamped until a publisher is seen; a Twist one then
// has it read Twist, as Jazzy's default does from the start.
std::vector<CommandCase> CommandCases() {
  std::vector<CommandCase> cases = {{"CycloneOnJazzy", CYCLONE_OPERATOR, "jazzy"},
                                    {"CycloneOnKilted", CYCLONE_OPERATOR, "kilted"}};
  if (*FASTDDS_OPERATOR != '\0') {
    cases.push_back({"FastDdsOnJazzy", FASTDDS_OPERATOR, "jazzy"});
    cases.push_back({"FastDdsOnKilted", FASTDDS_OPERATOR, "kilted"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(, Commands, ::testing::ValuesIn(CommandCases()),
                         [](const auto& named) { return std::string(named.param.name); });

// A stamped command is held to a Twist's rules: non-finite values stop the
// wheels, and the last publisher leaving stops them at once.
TEST_F(NetworkTest, AStampedCommandIsHeldToTheRulesOfATwist) {
  Bring(Net::Veth, {"--cmd-timeout", "30"});
  ASSERT_EQ(op->Ask("use - stamped").at(1), "ok");
  ASSERT_TRUE(op->Matched("-"));
  op->Ask("send - 0.2 3 3 3 3 0.1");
  ASSERT_TRUE(Eventually([&] { return robot->DrivesAt(0.2, 0.1); }));
  op->Ask("send - nan 0 0 0 0 0");
  EXPECT_TRUE(Eventually([&] { return robot->Stopped(); }));
  EXPECT_TRUE(robot->Daemon().WaitForErrors("not a finite number; stopping the wheels", 20s));
  op->Drive("-", 0.1, 0.0);
  ASSERT_TRUE(Eventually([&] { return robot->DrivesAt(0.1, 0.0); }));
  op->Ask("leave -");
  EXPECT_TRUE(Eventually([&] { return robot->Stopped(); }));
  EXPECT_TRUE(robot->Daemon().WaitForErrors("the last publisher of rt/cmd_vel went away", 20s));
}

TEST_F(NetworkTest, AForcedCommandTypeIgnoresThePublishersOfTheOther) {
  Bring(Net::Veth, {"--cmd-vel-type", "twist"});
  ASSERT_EQ(op->Ask("use - stamped").at(1), "ok");
  op->Ask("drive - 0.2 0 0");
  EXPECT_FALSE(Eventually([&] { return !robot->Stopped(); }, 3s));
  EXPECT_EQ(robot->Daemon().Errors().find("announces"), std::string::npos)
      << robot->Daemon().Errors();
}

struct PoseCase {
  const char* name;
  const char* program;
};

class SetPose : public NetworkTest, public ::testing::WithParamInterface<PoseCase> {};

TEST_P(SetPose, MovesOdomAndABadOrientationIsRefused) {
  Bring(Net::Veth, {"--cmd-timeout", "5"}, GetParam().program);
  ASSERT_TRUE(op->Matched("-"));
  const double yaw = 0.5;
  ASSERT_EQ(
      op->Ask(Rovikd::Format("setpose - 1.5 -2 %.17g %.17g", std::sin(yaw / 2), std::cos(yaw / 2)))
          .at(1),
      "ok");
  EXPECT_TRUE(
      robot->Daemon().WaitForErrors("pose set to x 1.500 m, y -2.000 m, yaw 0.500 rad", 20s));
  // The robot stands: odom is the set pose.
  auto atSetPose = [&] {
    const auto odom = op->NextOdometry("-");
    return odom && std::abs(odom->x - 1.5) < 1e-6 && std::abs(odom->y + 2) < 1e-6 &&
           std::abs(odom->Yaw() - yaw) < 1e-6;
  };
  ASSERT_TRUE(Eventually(atSetPose));

  // All zeros: no orientation to normalise.
  ASSERT_EQ(op->Ask("setpose - 9 9 0 0").at(1), "ok");
  EXPECT_TRUE(robot->Daemon().WaitForErrors("set_pose refused", 20s));
  EXPECT_TRUE(atSetPose());

  // Driving straight on goes along the set heading.
  op->Drive("-", 0.2, 0.0);
  ASSERT_TRUE(Eventually([&] {
    const auto odom = op->NextOdometry("-");
    return odom && odom->x > 1.55;
  }));
  const auto moved = op->NextOdometry("-");
  ASSERT_TRUE(moved);
  EXPECT_NEAR((moved->y + 2) / (moved->x - 1.5), std::tan(yaw), 0.05);
}

std::vector<PoseCase> PoseCases() {
  std::vector<PoseCase> cases = {{"Cyclone", CYCLONE_OPERATOR}};
  if (*FASTDDS_OPERATOR != '\0') cases.push_back({"FastDds", FASTDDS_OPERATOR});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(, SetPose, ::testing::ValuesIn(PoseCases()),
                         [](const auto& named) { return std::string(named.param.name); });

// As a robot_localization setup wants it: namespaced topics, plain frames of
// its own names, its covariances, and no tf (the filter sends the transform).
TEST_F(NetworkTest, FramesCovariancesAndTfFollowTheOptions) {
  Bring(Net::Loopback, {"--namespace", "r1", "--frame-prefix", "", "--odom-frame", "odom_wheels",
                        "--base-frame", "base_footprint", "--pose-covariance", "0.1,0.2,0.3",
                        "--twist-covariance", "0.4,0.5", "--no-tf"});
  ASSERT_TRUE(op->Matched("r1"));
  const auto odom = op->NextOdometry("r1");
  ASSERT_TRUE(odom);
  EXPECT_EQ(odom->frame, "odom_wheels");
  EXPECT_EQ(odom->child, "base_footprint");
  EXPECT_EQ(odom->poseCovariance, Rovikd::Ros::DiagonalCovariance({0.1, 0.2, 1e6, 1e6, 1e6, 0.3}));
  EXPECT_EQ(odom->twistCovariance, Rovikd::Ros::DiagonalCovariance({0.4, 0.4, 1e6, 1e6, 1e6, 0.5}));
  EXPECT_EQ(op->Ask("tf r1 3000").at(1), "none");
  for (const auto& endpoint : op->AskList("endpoints")) {
    EXPECT_NE(endpoint.at(2), "rt/r1/tf") << "a tf writer with --no-tf";
  }
}

// One node of ros_discovery_info as the operator read it.
struct Node {
  std::string participant, nodeNamespace, name;
  std::vector<std::string> readers, writers;
};

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

// What `ros2 node list` and `ros2 node info` read: a node for each robot
// (of `namespaces`, "" for none), and the GID of each of its endpoints, every
// one an endpoint the operator discovered, for that robot's topics; the
// participant's GID is its GUID. GIDs of `gidBytes`: the GUID, then zeros.
void ExpectNodes(DdsOperator& op, const std::vector<std::string>& namespaces,
                 std::size_t gidBytes) {
  std::vector<Node> nodes;
  for (const auto& f : op.AskList("discovery 30000" + std::string(gidBytes == 24 ? " 24" : ""))) {
    if (f.size() >= 4 && f[0] == "node") {
      nodes.push_back(
          {f[1], f[2], f[3], Split(f.size() > 4 ? f[4] : ""), Split(f.size() > 5 ? f[5] : "")});
    }
  }
  ASSERT_EQ(nodes.size(), namespaces.size());
  std::sort(nodes.begin(), nodes.end(),
            [](const Node& a, const Node& b) { return a.nodeNamespace < b.nodeNamespace; });

  // GUID (32 hex digits) -> "pub TOPIC" or "sub TOPIC", of every remote
  // endpoint, once the operator has discovered all it will: the node's list
  // may come before the last of them.
  std::map<std::string, std::string> endpoints;
  Eventually([&] {
    endpoints.clear();
    for (const auto& endpoint : op.AskList("endpoints")) {
      if (endpoint.size() >= 9) endpoints[endpoint[8]] = endpoint[1] + " " + endpoint[2];
    }
    for (const Node& node : nodes) {
      for (const auto* gids : {&node.readers, &node.writers}) {
        for (const std::string& gid : *gids) {
          if (endpoints.count(gid.substr(0, 32)) == 0) return false;
        }
      }
    }
    return true;
  });
  const std::string zeros(2 * (gidBytes - 16), '0');
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    const std::string& ns = namespaces[i];
    SCOPED_TRACE(ns);
    EXPECT_EQ(node.name, "rovikd");
    EXPECT_EQ(node.nodeNamespace, "/" + ns);
    ASSERT_EQ(node.participant.size(), 2 * gidBytes);
    EXPECT_EQ(node.participant.substr(32), zeros);
    EXPECT_EQ(node.participant.substr(24, 8), "000001c1");  // a participant's entity id
    std::vector<std::string> seen;
    for (const auto* gids : {&node.readers, &node.writers}) {
      for (const std::string& gid : *gids) {
        ASSERT_EQ(gid.size(), 2 * gidBytes) << gid;
        EXPECT_EQ(gid.substr(32), zeros);
        EXPECT_EQ(gid.substr(0, 24), node.participant.substr(0, 24));
        const auto found = endpoints.find(gid.substr(0, 32));
        ASSERT_NE(found, endpoints.end()) << gid << " is no endpoint the operator discovered";
        EXPECT_EQ(found->second.substr(0, 3), gids == &node.readers ? "sub" : "pub") << gid;
        seen.push_back(found->second);
      }
    }
    std::sort(seen.begin(), seen.end());
    const std::string prefix = ns.empty() ? "rt/" : "rt/" + ns + "/";
    EXPECT_EQ(seen,
              (std::vector<std::string>{"pub " + prefix + "diagnostics", "pub " + prefix + "odom",
                                        "pub " + prefix + "tf", "sub " + prefix + "cmd_vel",
                                        "sub " + prefix + "set_pose"}));
  }
}

struct GraphCase {
  const char* name;
  const char* program;
  const char* robotNamespace;  // "" for none
  const char* distro;
  std::size_t gidBytes;
};

class Graph : public NetworkTest, public ::testing::WithParamInterface<GraphCase> {};

TEST_P(Graph, RosDiscoveryInfoNamesTheNodeAndItsEndpoints) {
  const GraphCase& c = GetParam();
  if (*c.program == '\0') GTEST_SKIP() << "no Fast DDS in this build";
  const std::string ns = c.robotNamespace;
  std::vector<std::string> options = {"--ros-distro", c.distro};
  if (!ns.empty()) options.insert(options.end(), {"--namespace", ns});
  Bring(Net::Veth, options, c.program);
  ASSERT_TRUE(op->Matched(ns.empty() ? "-" : ns));
  ExpectNodes(*op, {ns}, c.gidBytes);
  // Type hashes in the endpoints' user data from Iron on, none in Humble (the
  // Cyclone operator lists user data; an endpoint without it has 9 fields).
  if (std::string(c.program) != CYCLONE_OPERATOR) return;
  for (const auto& endpoint : op->AskList("endpoints")) {
    if (endpoint.at(2).rfind("rt/", 0) != 0) continue;
    const bool hashed = endpoint.size() == 10 && endpoint[9].rfind("typehash=RIHS01_", 0) == 0;
    EXPECT_EQ(hashed, c.gidBytes == 16) << endpoint[2];
  }
}

INSTANTIATE_TEST_SUITE_P(
    , Graph,
    ::testing::Values(GraphCase{"CycloneJazzy", CYCLONE_OPERATOR, "", "jazzy", 16},
                      GraphCase{"CycloneHumbleNamespace", CYCLONE_OPERATOR, "lab/r1", "humble", 24},
                      GraphCase{"FastDdsKiltedNamespace", FASTDDS_OPERATOR, "r1", "kilted", 16}),
    [](const auto& named) { return std::string(named.param.name); });

// Lines of `log` that contain `text`.
std::vector<std::string> LinesWith(const std::string& log, const std::string& text) {
  std::vector<std::string> found;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = log.substr(start, end - start);
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// A teleop node gone wrong publishes NaN at its rate: the log says so once,
// then once a second with the count, not once a message.
TEST_F(NetworkTest, ANonFiniteStreamIsLoggedOnceASecondWithItsCount) {
  Bring(Net::Loopback, {"--cmd-timeout", "5"});
  ASSERT_TRUE(op->Matched("-"));
  const auto start = std::chrono::steady_clock::now();
  op->Drive("-", std::nan(""), 0.0);
  const std::string summary = " more drive";
  // Two summaries: the stream has gone on for more than a second.
  ASSERT_TRUE(Eventually([&] { return LinesWith(robot->Daemon().Errors(), summary).size() >= 2; }))
      << robot->Daemon().Errors();
  EXPECT_TRUE(robot->Stopped());
  op->Drive("-", 0.1, 0.0);
  ASSERT_TRUE(Eventually([&] { return robot->DrivesAt(0.1, 0.0); }));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The exit says what is still counted, so every refused message is on the log.
  robot->Daemon().Signal(SIGTERM);
  const auto status = robot->Daemon().Wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  const std::string log = robot->Daemon().Errors();

  const auto whole = LinesWith(log, "refused: not a finite number; stopping the wheels");
  ASSERT_GE(whole.size(), 1u) << log;
  EXPECT_NE(whole[0].find("rovikd: drive at v=nan m/s, w=0 rad/s refused"), std::string::npos)
      << whole[0];
  std::uint64_t refused = whole.size();
  const auto counts = LinesWith(log, summary);
  for (const std::string& line : counts) {
    const std::uint64_t count = std::strtoull(line.c_str() + std::strlen("rovikd: "), nullptr, 10);
    EXPECT_GT(count, 0u) << line;
    EXPECT_NE(line.find("not finite numbers (the latest v=nan m/s, w=0 rad/s)"), std::string::npos)
        << line;
    refused += count;
  }
  // A line a second at most, and the one at the exit: at 20 messages a second
  // a line for each would be many more.
  EXPECT_LE(static_cast<double>(whole.size() + counts.size()), seconds + 3) << log;
  EXPECT_GT(refused, whole.size() + counts.size()) << log;
}

// A commander that stops sending, or is killed, leaves the robot stopped
// after the command time-out; rovikd itself goes on.
TEST_F(NetworkTest, WheelsStopWhenTheCommanderFallsSilentOrIsKilled) {
  Bring(Net::Veth, {"--cmd-timeout", "0.5"});
  ASSERT_TRUE(op->Matched("-"));
  op->Drive("-", 0.2, 0.0);
  ASSERT_TRUE(Eventually([&] { return robot->DrivesAt(0.2, 0.0); }));
  const auto silent = std::chrono::steady_clock::now();
  op->Ask("quiet -");
  ASSERT_TRUE(Eventually([&] { return robot->Stopped(); }));
  // The last command went out up to one publishing period (50 ms) before "quiet".
  EXPECT_GE(std::chrono::steady_clock::now() - silent, 450ms);
  EXPECT_TRUE(robot->Daemon().WaitForErrors("no wheel command for 0.5 s", 20s));

  op->Drive("-", 0.2, 0.0);
  ASSERT_TRUE(Eventually([&] { return robot->DrivesAt(0.2, 0.0); }));
  // SIGKILL leaves the operator no chance to delete its publisher, so rovikd is not told of the
  // departure and has the time-out to rely on.
  op->Process().Signal(SIGKILL);
  ASSERT_TRUE(op->Process().Wait(30s));
  ASSERT_TRUE(Eventually([&] { return robot->Stopped(); }));
  EXPECT_TRUE(robot->Daemon().Running());

  // A commander that leaves cleanly stops the wheels at once, without the time-out.
  Bring(Net::Veth, {"--cmd-timeout", "30"});
  ASSERT_TRUE(op->Matched("-"));
  op->Drive("-", 0.2, 0.0);
  ASSERT_TRUE(Eventually([&] { return robot->DrivesAt(0.2, 0.0); }));
  // Eventually gives up after 20 s and the command time-out is 30 s, so a stop seen here cannot
  // come from the time-out.
  op->Ask("leave -");
  EXPECT_TRUE(Eventually([&] { return robot->Stopped(); }));
  EXPECT_TRUE(robot->Daemon().WaitForErrors("the last publisher of rt/cmd_vel went away", 20s));
}

TEST_F(NetworkTest, EachStopSignalStopsTheWheelsAndExitsZero) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    // rovikd has exited at the end of a round, so the next signal needs a new one.
    Bring(Net::Veth, {"--cmd-timeout", "30"});
    ASSERT_TRUE(op->Matched("-"));
    op->Drive("-", 0.2, 0.0);
    ASSERT_TRUE(Eventually([&] { return robot->DrivesAt(0.2, 0.0); }));
    robot->Daemon().Signal(number);
    const auto status = robot->Daemon().Wait(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << robot->Daemon().Errors();
    // Checked at once rather than polled: the wheels must stand still by the time rovikd has
    // exited.
    EXPECT_TRUE(robot->Stopped());
    EXPECT_NE(robot->Daemon().Errors().find("the wheels are stopped"), std::string::npos);
  }
}

// A robot that stops answering: rovikd goes on, says ERROR, publishes no odom
// it did not read, and picks up again when the line answers.
TEST_F(NetworkTest, SilentRobotIsReportedAndNotMadeUp) {
  Bring(Net::Veth, {"--reply-timeout", "50"});
  ASSERT_TRUE(op->Matched("-"));
  ASSERT_TRUE(op->NextOdometry("-"));

  robot->Sim().HoldReplies(true);
  // A "none" answer has no field 2 and at(2) would throw, so diagnostics must keep coming within
  // 3000 ms while the robot is silent.
  ASSERT_TRUE(Eventually([&] { return op->Ask("diag - 3000").at(2) == "2"; }, 60s));
  EXPECT_TRUE(robot->Daemon().WaitForErrors("link lost", 20s));
  // The operator drops what its reader already holds before it waits, so a sample here would be
  // one published after the link was lost.
  EXPECT_FALSE(op->NextOdometry("-", 1500));
  EXPECT_TRUE(robot->Daemon().Running());

  robot->Sim().HoldReplies(false);
  EXPECT_TRUE(op->NextOdometry("-", 20000));
  EXPECT_TRUE(Eventually([&] { return op->Ask("diag - 3000").at(2) != "2"; }, 60s));
  EXPECT_TRUE(robot->Daemon().WaitForErrors("link back", 20s));
}

// Where multicast does not pass, the documented configuration finds rovikd
// by unicast to a named peer.
TEST_F(NetworkTest, UnicastPeersFindEachOtherWithoutMulticast) {
  network.reset();
  NetworkNamespace robotNs("robot");
  NetworkNamespace operatorNs("operator");
  Link(robotNs, "veth-robot", "10.79.0.1/24", operatorNs, "veth-operator", "10.79.0.2/24");
  // Link() has already laid the multicast route; with the flag off at both ends the interfaces no
  // longer count as able to multicast.
  robotNs.Ip({"link", "set", "veth-robot", "multicast", "off"});
  operatorNs.Ip({"link", "set", "veth-operator", "multicast", "off"});
  const std::string config = std::string("CYCLONEDDS_URI=file://") + UNICAST_CONFIG;
  robot = std::make_unique<RobotUnderTest>(
      robotNs.Name(), std::vector<std::string>{},
      std::vector<std::string>{config, "ROVIK_DDS_INTERFACE=veth-robot",
                               "ROVIK_DDS_PEER=10.79.0.2"});
  op = std::make_unique<DdsOperator>(
      CYCLONE_OPERATOR, operatorNs.Name(),
      std::vector<std::string>{config, "ROVIK_DDS_INTERFACE=veth-operator",
                               "ROVIK_DDS_PEER=10.79.0.1"});
  ASSERT_TRUE(op->Matched("-"));
  op->Drive("-", 0.2, 0.0);
  EXPECT_TRUE(Eventually([&] { return robot->DrivesAt(0.2, 0.0); }));
  EXPECT_TRUE(op->NextOdometry("-"));
  // op and robot are members and would outlive the local namespaces, so they are ended here while
  // those still exist.
  op.reset();
  robot.reset();
}

// Three robots, each with its own simulator and rovikd in a namespace of its
// own, and one operator on a bridge with all three.
TEST_F(NetworkTest, FleetRobotsEachFollowTheirOwnTopics) {
  NetworkNamespace operatorNs("operator");
  // With snooping on, a bridge may pass multicast just to ports where it has seen a group joined;
  // off, it floods its ports, so discovery does not depend on that.
  operatorNs.Ip({"link", "add", "br0", "type", "bridge", "mcast_snooping", "0"});
  operatorNs.Ip({"addr", "add", "10.78.0.100/24", "dev", "br0"});
  operatorNs.Ip({"link", "set", "br0", "up"});
  operatorNs.Ip({"route", "add", "224.0.0.0/4", "dev", "br0"});
  const std::vector<std::string> names = {"r1", "r2", "r3"};
  // Declared before the fleet, so the namespaces are removed after the processes in them are gone.
  std::vector<std::unique_ptr<NetworkNamespace>> robotNs;
  std::vector<std::unique_ptr<RobotUnderTest>> fleet;
  for (std::size_t i = 0; i < names.size(); ++i) {
    robotNs.push_back(std::make_unique<NetworkNamespace>(names[i]));
    const std::string port = "port-" + names[i];
    // Robot i gets i + 1 as the last part of its address. Its end can be called veth0 each time,
    // being in a namespace of its own; the three bridge ends share one namespace and need
    // different names. The empty address suits a bridge port, as the address belongs to br0.
    Link(*robotNs[i], "veth0", "10.78.0." + std::to_string(i + 1) + "/24", operatorNs, port, "");
    operatorNs.Ip({"link", "set", port, "master", "br0"});
    fleet.push_back(std::make_unique<RobotUnderTest>(
        robotNs[i]->Name(),
        std::vector<std::string>{"--namespace", names[i], "--cmd-timeout", "30"},
        std::vector<std::string>{CycloneOn("veth0")}));
  }
  op = std::make_unique<DdsOperator>(CYCLONE_OPERATOR, operatorNs.Name(),
                                     std::vector<std::string>{CycloneOn("br0")});
  for (const auto& name : names) ASSERT_TRUE(op->Matched(name)) << name;

  // Only r2 is told to move: the others stay where they are.
  op->Drive("r2", 0.2, 0.0);
  ASSERT_TRUE(Eventually([&] { return fleet[1]->Sim().TruePose().x > 0.05; }));
  EXPECT_TRUE(fleet[0]->Stopped());
  EXPECT_TRUE(fleet[2]->Stopped());
  EXPECT_EQ(fleet[0]->Sim().TruePose().x, 0.0);

  // Three different speeds, one of them backwards, so that a command reaching the wrong robot
  // fails DrivesAt.
  const double speeds[] = {0.3, -0.1, 0.15};
  for (std::size_t i = 0; i < names.size(); ++i) op->Drive(names[i], speeds[i], 0.0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(Eventually([&] { return fleet[i]->DrivesAt(speeds[i], 0.0); })) << names[i];
  }
  // At 0.3 the first robot needs about 0.5 s for 0.15, in which the third, at 0.15, covers about
  // 0.075: a gap above the 0.05 asked for at the end.
  ASSERT_TRUE(Eventually([&] { return fleet[0]->Sim().TruePose().x > 0.15; }));
  for (const auto& name : names) op->Drive(name, 0.0, 0.0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_TRUE(Eventually([&] { return fleet[i]->DrivesAt(0.0, 0.0); }));
    ASSERT_TRUE(op->NextOdometry(names[i]));
    const auto odom = op->NextOdometry(names[i]);
    ASSERT_TRUE(odom);
    EXPECT_EQ(odom->frame, names[i] + "/odom");
    EXPECT_NEAR(odom->x, fleet[i]->Sim().TruePose().x, 0.01);
  }
  // The three true positions lie far enough apart that a mix-up shows above.
  EXPECT_GT(std::abs(fleet[0]->Sim().TruePose().x - fleet[2]->Sim().TruePose().x), 0.05);
  // op is a member and would outlive operatorNs, which ends with this function.
  op.reset();
  fleet.clear();
}

// One daemon for several robots: each robot follows only its own cmd_vel, each
// odom is its own robot's, and a stop signal stops them all.
TEST_F(NetworkTest, OneDaemonServesSeveralRobotsEachOnItsOwnTopics) {
  NetworkNamespace robotNs("robot");
  robotNs.LoopbackMulticast();
  RcmSim::SimulatedRcm sims[2];
  const std::vector<std::string> names = {"r1", "r2"};
  ChildProcess daemon({ROVIKD, "--dds", "--robot", "r1=" + sims[0].PortPath(), "--robot",
                       "r2=" + sims[1].PortPath(), "--cmd-timeout", "30"},
                      robotNs.Name(), {CycloneOn("lo")});
  ASSERT_TRUE(daemon.WaitForErrors("rovikd[r2]: started:", 60s)) << daemon.Errors();
  op = std::make_unique<DdsOperator>(CYCLONE_OPERATOR, robotNs.Name(),
                                     std::vector<std::string>{CycloneOn("lo")});
  for (const auto& name : names) ASSERT_TRUE(op->Matched(name)) << name;
  ExpectNodes(*op, names, 16);

  op->Drive("r2", 0.2, 0.0);
  ASSERT_TRUE(Eventually([&] { return sims[1].TruePose().x > 0.05; })) << daemon.Errors();
  EXPECT_EQ(sims[0].TruePose().x, 0.0) << "r1 moved on r2's command";
  op->Drive("r1", -0.1, 0.0);
  ASSERT_TRUE(Eventually([&] { return sims[0].TruePose().x < -0.02; })) << daemon.Errors();
  for (const auto& name : names) op->Drive(name, 0.0, 0.0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_TRUE(Eventually([&] { return sims[i].ActiveVelocity(0) == 0; }));
    ASSERT_TRUE(op->NextOdometry(names[i]));
    const auto odom = op->NextOdometry(names[i]);
    ASSERT_TRUE(odom);
    EXPECT_EQ(odom->frame, names[i] + "/odom");
    EXPECT_NEAR(odom->x, sims[i].TruePose().x, 0.01);
  }

  op->Drive("r1", 0.1, 0.0);
  op->Drive("r2", 0.1, 0.0);
  ASSERT_TRUE(
      Eventually([&] { return sims[0].ActiveVelocity(0) != 0 && sims[1].ActiveVelocity(0) != 0; }));
  daemon.Signal(SIGTERM);
  const auto status = daemon.Wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << daemon.Errors();
  for (const auto& sim : sims) {
    EXPECT_EQ(sim.ActiveVelocity(0), 0);
    EXPECT_EQ(sim.ActiveVelocity(1), 0);
  }
  op.reset();
}

// How a robot's port goes away: the device vanishes with its path, or the
// line hangs up in a reply and the path is left dangling.
struct OutageCase {
  const char* name;
  void (*unplug)(std::unique_ptr<RcmSim::SimulatedRcm>& sim, ReplugTest::PortLink& link);
};

const OutageCase kOutages[] = {
    {"Vanishes",
     [](std::unique_ptr<RcmSim::SimulatedRcm>& sim, ReplugTest::PortLink& link) {
       link.Unplug();
       sim.reset();
     }},
    {"HangsUp", [](std::unique_ptr<RcmSim::SimulatedRcm>& sim,
                   ReplugTest::PortLink&) { sim->HangUpAfter(3); }},
};

// The diagnostics' level and message, or "none".
std::pair<std::string, std::string> Diagnostics(DdsOperator& op, const std::string& ns) {
  const auto diag = op.Ask("diag " + ns + " 3000");
  if (diag.size() < 5) return {"none", ""};
  return {diag[2], diag[4]};
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class PortOutage : public ::testing::TestWithParam<OutageCase> {
 protected:
  void SetUp() override {
    if (!Unavailable().empty()) GTEST_SKIP() << Unavailable();
  }
};

// rovikd outlives its port: ERROR with the reason and no odom while it is
// gone, commands refused, and served again once it is back, stopped first.
TEST_P(PortOutage, OneRobotIsServedAgainOnceItsPortIsBack) {
  NetworkNamespace robotNs("robot");
  robotNs.LoopbackMulticast();
  ReplugTest::PortLink link;
  auto sim = std::make_unique<RcmSim::SimulatedRcm>();
  link.Plug(*sim);
  ChildProcess daemon({ROVIKD, "--dds", "--port", link.Path(), "--cmd-timeout", "30"},
                      robotNs.Name(), {CycloneOn("lo")});
  ASSERT_TRUE(daemon.WaitForErrors("started:", 60s)) << daemon.Errors();
  DdsOperator op(CYCLONE_OPERATOR, robotNs.Name(), {CycloneOn("lo")});
  ASSERT_TRUE(op.Matched("-"));
  op.Drive("-", 0.2, 0.0);
  ASSERT_TRUE(Eventually([&] { return sim->ActiveVelocity(0) != 0; })) << daemon.Errors();
  ASSERT_TRUE(op.NextOdometry("-"));

  GetParam().unplug(sim, link);
  const std::string gone = "the port " + link.Path() + " is gone";
  ASSERT_TRUE(Eventually([&] {
    const auto [level, message] = Diagnostics(op, "-");
    return level == "2" && message.find(gone) != std::string::npos;
  })) << daemon.Errors();
  EXPECT_FALSE(op.NextOdometry("-", 1500)) << "odom while the port was gone";
  EXPECT_TRUE(daemon.Running());
  // The operator goes on sending 20 commands a second: refused, and said once.
  EXPECT_TRUE(daemon.WaitForErrors("commands refused until the robot is back: " + gone, 20s));

  auto fresh = std::make_unique<RcmSim::SimulatedRcm>();
  link.Plug(*fresh);
  ASSERT_TRUE(op.NextOdometry("-", 20000)) << daemon.Errors();
  EXPECT_TRUE(daemon.WaitForErrors("port back after", 20s));
  EXPECT_TRUE(ReplugTest::StoppedFirstThenInitialised(fresh->Packets()));
  // Then the operator's commands drive the robot again.
  EXPECT_TRUE(Eventually([&] { return fresh->ActiveVelocity(0) != 0; }));
  EXPECT_TRUE(Eventually([&] { return Diagnostics(op, "-").first == "1"; }));
  const std::string errors = daemon.Errors();
  EXPECT_EQ(Occurrences(errors, "commands refused"), 1u) << errors;
  EXPECT_EQ(Occurrences(errors, "port lost: " + gone), 1u) << errors;
}

// Of two robots in one rovikd, the one whose port goes away is served again
// once it is back; the other publishes and drives all along.
TEST_P(PortOutage, OneOfTwoRobotsLeavesTheOtherUndisturbed) {
  NetworkNamespace robotNs("robot");
  robotNs.LoopbackMulticast();
  ReplugTest::PortLink link;
  auto sim = std::make_unique<RcmSim::SimulatedRcm>();
  link.Plug(*sim);
  RcmSim::SimulatedRcm other;
  ChildProcess daemon({ROVIKD, "--dds", "--robot", "r1=" + link.Path(), "--robot",
                       "r2=" + other.PortPath(), "--cmd-timeout", "30"},
                      robotNs.Name(), {CycloneOn("lo")});
  ASSERT_TRUE(daemon.WaitForErrors("rovikd[r2]: started:", 60s)) << daemon.Errors();
  DdsOperator op(CYCLONE_OPERATOR, robotNs.Name(), {CycloneOn("lo")});
  ASSERT_TRUE(op.Matched("r1"));
  ASSERT_TRUE(op.Matched("r2"));
  ASSERT_TRUE(op.NextOdometry("r1"));

  GetParam().unplug(sim, link);
  ASSERT_TRUE(Eventually([&] { return Diagnostics(op, "r1").first == "2"; })) << daemon.Errors();
  EXPECT_FALSE(op.NextOdometry("r1", 1500));
  // r2 through r1's whole outage: odom, commands, diagnostics as ever.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(op.NextOdometry("r2", 5000)) << i;
  op.Drive("r2", 0.2, 0.0);
  EXPECT_TRUE(Eventually([&] { return other.ActiveVelocity(0) != 0; }));
  EXPECT_EQ(Diagnostics(op, "r2").first, "0");
  op.Drive("r2", 0.0, 0.0);

  auto fresh = std::make_unique<RcmSim::SimulatedRcm>();
  link.Plug(*fresh);
  ASSERT_TRUE(op.NextOdometry("r1", 20000)) << daemon.Errors();
  EXPECT_TRUE(daemon.WaitForErrors("rovikd[r1]: port back after", 20s));
  EXPECT_TRUE(ReplugTest::StoppedFirstThenInitialised(fresh->Packets()));
  EXPECT_TRUE(op.NextOdometry("r2"));
  const std::string errors = daemon.Errors();
  EXPECT_EQ(errors.find("rovikd[r2]: port lost"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("rovikd[r2]: link lost"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(, PortOutage, ::testing::ValuesIn(kOutages),
                         [](const auto& named) { return std::string(named.param.name); });

}  // namespace
}  // namespace RovikdTest
