// SPDX-License-Identifier: MIT
/* The real etherwake, started by lanwake in a network namespace of the
 * test's own, sends two Wake-on-LAN frames over a veth pair to a second
 * namespace where a packet socket receives them. */
#include <gtest/gtest.h>

#include <array>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/lanwake/wake_rig.h"
#include "tests/support/skip.h"

using namespace lanwake_test;

namespace {

// In host byte order. The socket calls need it through htons, and in the frame it appears as the
// bytes 0x08 0x42.
constexpr uint16_t ETHERTYPE_WAKE_ON_LAN = 0x0842;
const char sender_interface[] = "wake0";
const char receiver_interface[] = "wake1";

using mac_bytes = std::array<unsigned char, 6>;

/* Two namespaces joined by wake0 <-> wake1, removed whatever happens. */
class namespace_pair {
public:
	// Stops at the first step that fails and leaves the reason in problem, which the test turns
	// into a skip. The constructor still returns normally then, so the destructor runs and removes
	// what had been made.
	namespace_pair()
	{
		// The pid keeps the names of two concurrent runs apart.
		std::string tag = std::to_string(getpid());

		ip = find_system_program("ip");
		sender = "lanwake-" + tag + "-send";
		receiver = "lanwake-" + tag + "-recv";
		if (ip.empty()) {
			problem = "no ip program (apt-get install iproute2)";
			return;
		}
		// The order matters: both namespaces must exist before the link step, which puts the peer
		// end straight into the receiver. Both ends have to be up before a veth pair carries
		// frames.
		for (const std::vector<std::string> &step : std::vector<std::vector<std::string>>{
			     { "netns", "add", sender },
			     { "netns", "add", receiver },
			     { "-n", sender, "link", "add", sender_interface, "type", "veth", "peer",
			       "name", receiver_interface, "netns", receiver },
			     { "-n", receiver, "link", "set", receiver_interface, "up" },
			     { "-n", sender, "link", "set", sender_interface, "up" },
		     }) {
			child_outcome outcome = run_program(ip, step);

			if (outcome.status != 0) {
				problem = "ip " + step[0] + " " + step[1] + " " + step[2] +
					  " failed: " + outcome.err;
				return;
			}
		}
	}
	~namespace_pair()
	{
		// The results are ignored, because after a failed set-up one or both of the names may not
		// exist.
		run_program(ip, { "netns", "delete", sender });
		run_program(ip, { "netns", "delete", receiver });
	}

	std::string ip, sender, receiver, problem;
};

/* Runs body with the calling thread in namespace name, then comes back. */
static bool in_namespace(const std::string &name, const std::function<void()> &body)
{
	// The way back has to be opened before leaving; after setns the same path names the other
	// namespace.
	int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
	int there = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
	// Without both descriptors there is no switch, and the function returns false with body not
	// run.
	bool entered = home != -1 && there != -1 && setns(there, CLONE_NEWNET) == 0;

	if (entered) {
		body();
		if (setns(home, CLONE_NEWNET) != 0)
			abort();	/* the rest of the tests would run in the wrong place */
	}
	if (home != -1)
		close(home);
	if (there != -1)
		close(there);
	return entered;
}

// A socket stays in the network namespace it was created in, so this one goes on receiving from
// the receiver after the thread is back home. The result is -1 when the namespace can't be entered
// or the socket can't be made or bound.
static int open_capture(const std::string &ns)
{
	int capture = -1;

	in_namespace(ns, [&] {
		struct sockaddr_ll where {};

		// Asking for this one ethertype keeps out other traffic on the link, such as the kernel's
		// own IPv6 packets, which would otherwise be taken for the first frame.
		capture = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETHERTYPE_WAKE_ON_LAN));
		where.sll_family = AF_PACKET;
		where.sll_protocol = htons(ETHERTYPE_WAKE_ON_LAN);
		where.sll_ifindex = static_cast<int>(if_nametoindex(receiver_interface));
		if (capture != -1 &&
		    bind(capture, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
			close(capture);
			capture = -1;
		}
	});
	return capture;
}

static std::vector<unsigned char> next_frame(int capture)
{
	struct pollfd ready = { capture, POLLIN, 0 };
	unsigned char frame[2048];
	ssize_t n;

	// Waits up to five seconds for each frame. A timeout or an error gives an empty vector, which
	// fails the size check in expect_wake_frame.
	if (poll(&ready, 1, 5000) != 1 || (n = recv(capture, frame, sizeof frame, 0)) <= 0)
		return {};
	return std::vector<unsigned char>(frame, frame + n);
}

/* Destination, our ethertype, then six 0xff and sixteen copies of target. */
static void expect_wake_frame(const std::vector<unsigned char> &frame, const mac_bytes &destination,
			      const mac_bytes &target)
{
	// 14 bytes of Ethernet header, 6 of sync and 96 of addresses make 116; anything after that is
	// accepted. Bytes 6 to 11, the source address, are not compared.
	ASSERT_GE(frame.size(), 14u + 6u + 16u * 6u) << "no frame or a short one";
	EXPECT_TRUE(std::equal(destination.begin(), destination.end(), frame.begin()));
	EXPECT_EQ(frame[12], 0x08);
	EXPECT_EQ(frame[13], 0x42);
	for (size_t i = 14; i < 20; i++)
		EXPECT_EQ(frame[i], 0xff) << "sync byte " << i - 14;
	// The last copy, number 15, starts at 20 + 90 = 110 and ends with byte 115.
	for (size_t copy = 0; copy < 16; copy++)
		EXPECT_TRUE(std::equal(target.begin(), target.end(), frame.begin() + 20 + 6 * copy))
			<< "copy " << copy;
}

struct caller_case {
	const char *name;
	// Selects two things together: the set-user-ID copy as the program, and nobody as the user who
	// starts it.
	bool setuid_copy_as_nobody;
};

class real_etherwake : public ::testing::TestWithParam<caller_case> {};

TEST_P(real_etherwake, two_frames_reach_the_other_namespace)
{
	const mac_bytes target = { 0x02, 0x57, 0x41, 0x4b, 0x45, 0x9c };
	const mac_bytes broadcast = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	// The same address as target, with one digit in upper case.
	const char target_text[] = "02:57:41:4b:45:9C";

	SKIP_UNLESS(geteuid() == 0, "needs root for network namespaces");
	wake_rig rig;
	std::string program = LANWAKE_PROGRAM;
	if (GetParam().setuid_copy_as_nobody)
		program = rig.install_setuid_copy();
	SKIP_UNLESS(!program.empty(), rig.unavailable());
	namespace_pair pair;
	SKIP_UNLESS(pair.problem.empty(), pair.problem);
	// Open before lanwake starts, so that the frames queue in the socket until they are read after
	// the child has ended.
	int capture = open_capture(pair.receiver);
	ASSERT_NE(capture, -1) << "packet socket in " << pair.receiver << ": " << strerror(errno);

	child_outcome outcome = run_in_child([&] {
		int there = open(("/run/netns/" + pair.sender).c_str(), O_RDONLY);

		// Entering the namespace needs root, so it comes before the change to nobody.
		if (there == -1 || setns(there, CLONE_NEWNET) != 0)
			return 1;
		if (GetParam().setuid_copy_as_nobody && !become_nobody())
			return 1;
		execl(program.c_str(), "lanwake", target_text, sender_interface, (char *)nullptr);
		perror(program.c_str());
		// Reached only when execl fails; the non-zero status then fails the test with the perror
		// text.
		return 126;
	});
	std::vector<unsigned char> first = next_frame(capture);
	std::vector<unsigned char> second = next_frame(capture);
	close(capture);

	EXPECT_EQ(outcome.status, 0) << outcome.err;
	// The first frame is addressed to the sleeping card itself, the second to everyone; both carry
	// the card's address in the payload.
	expect_wake_frame(first, target, target);
	expect_wake_frame(second, broadcast, target);
}

INSTANTIATE_TEST_SUITE_P(callers, real_etherwake,
			 ::testing::Values(caller_case{ "root_runs_the_build", false },
					   caller_case{ "nobody_runs_the_setuid_copy", true }),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
