// SPDX-License-Identifier: MIT
/*
 * The firmware host's measurements (host/efi/tpm.cpp, verify.cpp) and its
 * event-log reader (tpm_log.cpp) built for Linux
 * against a TCG2 protocol of the test's own: the event record the firmware
 * is handed, byte by byte; no TPM, or one that says it is absent, measures
 * nothing and verifies; a TPM error fails string_verify with the host's
 * message and logs nothing. Also what "set debug=tpm" shows from a PCR_Read
 * response and an event log, and that a log of bad records ends the report
 * without reading past them. The real firmware's answers: tests/host/efi's
 * measured_boot.sh.
 */
#include <cstring>
#include <string>
#include <vector>

#include "host/efi/efi_host.h"
#include "tests/host/core/test_host.h"

EFI_BOOT_SERVICES *efi_bs;

const char *efi_status_text(EFI_STATUS status)
{
	return status == EFI_DEVICE_ERROR ? "EFI_DEVICE_ERROR" : "EFI_SOMETHING";
}

namespace {

struct fake_tpm {
	EFI_TCG2_PROTOCOL protocol;
	EFI_STATUS locate = EFI_SUCCESS;
	EFI_STATUS capability = EFI_SUCCESS;
	bool present = true;
	EFI_STATUS extend = EFI_SUCCESS;
	struct call {
		uint64_t flags;
		std::string hashed;
		std::vector<uint8_t> event;
	};
	std::vector<call> calls;
	std::vector<uint8_t> command, response, log;
	size_t last_entry = 0;
};

fake_tpm tpm;
EFI_BOOT_SERVICES services;

EFI_STATUS EFIAPI locate(const EFI_GUID *guid, void *, void **out)
{
	static const EFI_GUID tcg2 = EFI_TCG2_PROTOCOL_GUID;
	if (memcmp(guid, &tcg2, sizeof(tcg2)) != 0 || tpm.locate != EFI_SUCCESS)
		return EFI_NOT_FOUND;
	*out = &tpm.protocol;
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI capability(EFI_TCG2_PROTOCOL *, EFI_TCG2_BOOT_SERVICE_CAPABILITY *caps)
{
	if (caps->Size != sizeof(*caps))
		return EFI_BUFFER_TOO_SMALL;
	caps->TPMPresentFlag = tpm.present;
	return tpm.capability;
}

EFI_STATUS EFIAPI extend(EFI_TCG2_PROTOCOL *, uint64_t flags, EFI_PHYSICAL_ADDRESS data,
			 uint64_t length, EFI_TCG2_EVENT *event)
{
	const auto *bytes = reinterpret_cast<const uint8_t *>(event);
	tpm.calls.push_back({flags, std::string(reinterpret_cast<const char *>(data), length),
			     std::vector<uint8_t>(bytes, bytes + event->Size)});
	return tpm.extend;
}

EFI_STATUS EFIAPI submit(EFI_TCG2_PROTOCOL *, uint32_t in_size, uint8_t *in, uint32_t out_size,
			 uint8_t *out)
{
	tpm.command.assign(in, in + in_size);
	if (tpm.response.size() > out_size)
		return EFI_BUFFER_TOO_SMALL;
	memcpy(out, tpm.response.data(), tpm.response.size());
	return EFI_SUCCESS;
}

EFI_STATUS EFIAPI event_log(EFI_TCG2_PROTOCOL *, uint32_t format, EFI_PHYSICAL_ADDRESS *first,
			    EFI_PHYSICAL_ADDRESS *last, BOOLEAN *truncated)
{
	if (format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 || tpm.log.empty())
		return EFI_INVALID_PARAMETER;
	*first = reinterpret_cast<uintptr_t>(tpm.log.data());
	*last = *first + tpm.last_entry;
	*truncated = 0;
	return EFI_SUCCESS;
}

void le(std::vector<uint8_t> *v, uint64_t value, int bytes)
{
	for (int i = 0; i < bytes; i++)
		v->push_back(uint8_t(value >> (8 * i)));
}

void be(std::vector<uint8_t> *v, uint64_t value, int bytes)
{
	for (int i = bytes - 1; i >= 0; i--)
		v->push_back(uint8_t(value >> (8 * i)));
}

std::string repeat(const std::string &s, int n)
{
	std::string out;
	while (n-- > 0)
		out += s;
	return out;
}

class tpm_host : public core_test::core {
protected:
	void SetUp() override
	{
		core::SetUp();
		tpm = fake_tpm{};
		tpm.protocol.GetCapability = capability;
		tpm.protocol.GetEventLog = event_log;
		tpm.protocol.HashLogExtendEvent = extend;
		tpm.protocol.SubmitCommand = submit;
		services = EFI_BOOT_SERVICES{};
		services.LocateProtocol = locate;
		efi_bs = &services;
		efi_verify_start();
	}
	void TearDown() override
	{
		efi_verify_stop();
		efi_tpm_stop();
		core::TearDown();
	}
	size_t logged()
	{
		size_t n = 0;
		for (const core_measurement *m = core_measurements(); m; m = m->next)
			n++;
		return n;
	}
	std::vector<std::string> debug_lines()
	{
		std::vector<std::string> lines;
		for (const auto &d : core_test::host().debug) {
			size_t at = d.find("tpm: ");
			if (d.rfind("host/efi/tpm", 0) == 0 && at != std::string::npos)
				lines.push_back(d.substr(at, d.size() - at - 1));
		}
		return lines;
	}
};

TEST_F(tpm_host, measures_the_string_into_pcr_8_as_an_ev_ipl_event_of_its_bytes)
{
	const char text[] = "/Image root=/dev/vda2 \"a b\" caf\xc3\xa9";
	const size_t n = strlen(text);
	efi_tpm_start();
	ASSERT_EQ(string_verify(text, VERIFY_KERNEL_CMDLINE), 0);

	ASSERT_EQ(tpm.calls.size(), 1u);
	EXPECT_EQ(tpm.calls[0].flags, 0u);
	EXPECT_EQ(tpm.calls[0].hashed, std::string(text)) << "the bytes without the NUL";
	std::vector<uint8_t> want;
	le(&want, 18 + n, 4);		/* Size: the whole record */
	le(&want, 14, 4);		/* HeaderSize */
	le(&want, 1, 2);		/* HeaderVersion */
	le(&want, 8, 4);		/* PCRIndex */
	le(&want, 0x0d, 4);		/* EventType EV_IPL */
	want.insert(want.end(), text, text + n);
	EXPECT_EQ(tpm.calls[0].event, want);
	EXPECT_EQ(logged(), 1u);
	EXPECT_TRUE(core_test::host().misuse.empty());
}

/* Nothing to measure into: the string is verified and logged as before. */
struct no_tpm_case {
	const char *name;
	EFI_STATUS locate;
	bool present;
};

void PrintTo(const no_tpm_case &c, std::ostream *os)
{
	*os << c.name;
}

class no_tpm : public tpm_host, public ::testing::WithParamInterface<no_tpm_case> {};

TEST_P(no_tpm, verifies_and_measures_nothing)
{
	tpm.locate = GetParam().locate;
	tpm.present = GetParam().present;
	efi_tpm_start();
	EXPECT_EQ(string_verify("root=/dev/vda2", VERIFY_KERNEL_CMDLINE), 0);
	EXPECT_EQ(current_error, 0);
	EXPECT_TRUE(tpm.calls.empty());
	EXPECT_EQ(logged(), 1u);
	core_set("debug", "tpm");
	efi_tpm_report();
	EXPECT_EQ(debug_lines(), std::vector<std::string>{"tpm: no TPM"});
}

INSTANTIATE_TEST_SUITE_P(table, no_tpm, ::testing::Values(
	no_tpm_case{"no_protocol", EFI_NOT_FOUND, true},
	no_tpm_case{"protocol_without_a_tpm", EFI_SUCCESS, false}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(tpm_host, a_capability_it_cannot_report_still_measures)
{
	tpm.capability = EFI_DEVICE_ERROR;
	tpm.present = false;
	efi_tpm_start();
	EXPECT_EQ(string_verify("root=/dev/vda2", VERIFY_KERNEL_CMDLINE), 0);
	EXPECT_EQ(tpm.calls.size(), 1u);
}

TEST_F(tpm_host, a_tpm_error_fails_verification_and_logs_nothing)
{
	tpm.extend = EFI_DEVICE_ERROR;
	efi_tpm_start();
	EXPECT_EQ(string_verify("root=/dev/vda2", VERIFY_KERNEL_CMDLINE), ERR_IO);
	EXPECT_EQ(current_error, ERR_IO);
	EXPECT_STREQ(core_error_message(), "cannot measure into the TPM: EFI_DEVICE_ERROR");
	EXPECT_EQ(logged(), 0u);

	/* The next string is measured again once the TPM answers. */
	tpm.extend = EFI_SUCCESS;
	core_error_clear();
	EXPECT_EQ(string_verify("root=/dev/vda3", VERIFY_KERNEL_CMDLINE), 0);
	EXPECT_EQ(tpm.calls.size(), 2u);
	EXPECT_EQ(logged(), 1u);
}

/* The PCR was extended and only the log entry is missing: measured, and
 * said once however many follow; other errors still fail. */
TEST_F(tpm_host, a_full_event_log_still_measures_and_is_said_once)
{
	tpm.extend = EFI_VOLUME_FULL;
	efi_tpm_start();
	for (const char *line : {"/Image a", "/Image b", "/Image c"}) {
		EXPECT_EQ(string_verify(line, VERIFY_KERNEL_CMDLINE), 0) << core_error_message();
		EXPECT_EQ(current_error, 0);
	}
	EXPECT_EQ(tpm.calls.size(), 3u);
	EXPECT_EQ(logged(), 3u);
	EXPECT_EQ(core_test::host().err,
		  "linuxload: the TPM event log is full: commands are still measured into PCR 8, "
		  "but no longer logged\n");

	tpm.extend = EFI_DEVICE_ERROR;
	EXPECT_EQ(string_verify("/Image d", VERIFY_KERNEL_CMDLINE), ERR_IO);
	EXPECT_STREQ(core_error_message(), "cannot measure into the TPM: EFI_DEVICE_ERROR");
}

TEST_F(tpm_host, no_memory_for_the_event_says_how_much_was_asked_for)
{
	efi_tpm_start();
	/* The core's record of the string is had; the event is not. */
	core_test::host().alloc_fail_from = core_test::host().allocs + 2;
	EXPECT_EQ(string_verify("/Image a", VERIFY_KERNEL_CMDLINE), ERR_OUT_OF_MEMORY);
	core_test::host().alloc_fail_from = 0;
	EXPECT_STREQ(core_error_message(), "out of memory");
	EXPECT_STREQ(core_error_detail_text(), "the firmware gave no 26 bytes for the TPM event");
	EXPECT_TRUE(tpm.calls.empty());
}

TEST_F(tpm_host, stopped_measures_nothing)
{
	efi_tpm_start();
	efi_tpm_stop();
	EXPECT_EQ(string_verify("root=/dev/vda2", VERIFY_KERNEL_CMDLINE), 0);
	EXPECT_TRUE(tpm.calls.empty());
}

/*
 * A kernel command line that asks the kernel's stub to load a file itself
 * (initrd=, dtb=), which it cannot from memory, is warned of in one line;
 * the line still verifies and is measured, with a TPM or without. The stub
 * reads the option wherever it stands and whatever follows it, but not at
 * the very end (hostile_script's boots show it on the stock kernel).
 */
TEST_F(tpm_host, a_kernel_file_option_is_warned_of_once)
{
	const std::string after = "': the kernel is loaded from memory and cannot read files of the boot "
				  "volume (the initrd command loads an initrd)\n";
	struct {
		const char *text;
		int kind;
		const char *word;	/* the one warned of; null: no warning */
	} cases[] = {
		{"BOOT_IMAGE=/Image console=ttyAMA0 dtb=/x.dtb", VERIFY_KERNEL_CMDLINE, "dtb=/x.dtb"},
		{"BOOT_IMAGE=/Image initrd=/initrd.img dtb=/x quiet", VERIFY_KERNEL_CMDLINE, "initrd=/initrd.img"},
		{"BOOT_IMAGE=/Image initrd=\\EFI\\a", VERIFY_KERNEL_CMDLINE, "initrd=\\EFI\\a"},
		{"BOOT_IMAGE=/Image  dtb=", VERIFY_KERNEL_CMDLINE, nullptr},
		{"BOOT_IMAGE=/Image dtb= quiet", VERIFY_KERNEL_CMDLINE, "dtb="},
		{"BOOT_IMAGE=/Image \"dtb=/a b\" quiet", VERIFY_KERNEL_CMDLINE, "\"dtb=/a"},
		{"BOOT_IMAGE=/Image \"initrd=/cut", VERIFY_KERNEL_CMDLINE, "\"initrd=/cut"},
		{"BOOT_IMAGE=/Image quiet\tdtb=/x", VERIFY_KERNEL_CMDLINE, "dtb=/x"},
		{"BOOT_IMAGE=/Image \\\"dtb=/x\\\"", VERIFY_KERNEL_CMDLINE, "\\\"dtb=/x\\\""},
		{"BOOT_IMAGE=/Image root=/dev/vda2 DTB=/x INITRD=/y", VERIFY_KERNEL_CMDLINE, nullptr},
		{"BOOT_IMAGE=/Image initrd dtb xdtb=/y", VERIFY_KERNEL_CMDLINE, "xdtb=/y"},
		{"BOOT_IMAGE=/Image myinitrd=/x", VERIFY_KERNEL_CMDLINE, "myinitrd=/x"},
		{"BOOT_IMAGE=/initrd=x", VERIFY_KERNEL_CMDLINE, "BOOT_IMAGE=/initrd=x"},
		{"BOOT_IMAGE=\"/a initrd=x\"", VERIFY_KERNEL_CMDLINE, "initrd=x\""},
		{"dtb=", VERIFY_KERNEL_CMDLINE, nullptr},
		{"initrd=/x", 1, nullptr},
	};
	for (bool with_tpm : {false, true}) {
		tpm.locate = with_tpm ? EFI_SUCCESS : EFI_NOT_FOUND;
		efi_tpm_start();
		for (const auto &c : cases) {
			core_test::host().err.clear();
			size_t calls = tpm.calls.size();
			EXPECT_EQ(string_verify(c.text, c.kind), 0) << c.text;
			EXPECT_EQ(core_test::host().err, c.word ? "linuxload: warning: '" + std::string(c.word) + after : "")
				<< c.text;
			EXPECT_EQ(tpm.calls.size(), calls + with_tpm) << c.text;
		}
		efi_tpm_stop();
	}
	EXPECT_EQ(logged(), 2 * std::size(cases));
}

/* A crypto-agile log: the Spec ID event (SHA-1 and SHA-256), then events. */
std::vector<uint8_t> spec_id_event()
{
	std::vector<uint8_t> data(reinterpret_cast<const uint8_t *>("Spec ID Event03"),
				  reinterpret_cast<const uint8_t *>("Spec ID Event03") + 16);
	le(&data, 0, 4);
	data.insert(data.end(), {0, 2, 0, 2});
	le(&data, 2, 4);
	le(&data, 0x0004, 2), le(&data, 20, 2);
	le(&data, 0x000b, 2), le(&data, 32, 2);
	data.push_back(0);
	std::vector<uint8_t> e;
	le(&e, 0, 4);
	le(&e, EV_NO_ACTION, 4);
	e.insert(e.end(), 20, 0);
	le(&e, data.size(), 4);
	e.insert(e.end(), data.begin(), data.end());
	return e;
}

void add_event(std::vector<uint8_t> *log, uint32_t pcr, uint32_t type, uint8_t fill,
	       const std::string &data)
{
	le(log, pcr, 4);
	le(log, type, 4);
	le(log, 2, 4);
	le(log, 0x0004, 2);
	log->insert(log->end(), 20, fill);
	le(log, 0x000b, 2);
	log->insert(log->end(), 32, fill);
	le(log, data.size(), 4);
	log->insert(log->end(), data.begin(), data.end());
}

TEST_F(tpm_host, report_shows_pcr_8_and_its_logged_events)
{
	std::vector<uint8_t> &r = tpm.response;
	be(&r, 0x8001, 2), be(&r, 62, 4), be(&r, 0, 4), be(&r, 7, 4);
	be(&r, 1, 4), be(&r, 0x000b, 2), r.push_back(3), r.insert(r.end(), {0, 1, 0});
	be(&r, 1, 4), be(&r, 32, 2);
	for (int i = 0; i < 32; i++)
		r.push_back(uint8_t(i));
	tpm.log = spec_id_event();
	add_event(&tpm.log, 0, 0x80000008, 0x11, "not ours");
	add_event(&tpm.log, 8, EV_IPL, 0xab, "/Image a 'b'\\\x01\xc3\xa9");
	tpm.last_entry = tpm.log.size();
	add_event(&tpm.log, 8, EV_IPL, 0xcd, "last");

	efi_tpm_start();
	core_set("debug", "tpm");
	efi_tpm_report();

	/* TPM2_PCR_Read of PCR 8 in the SHA-256 bank, no sessions. */
	EXPECT_EQ(tpm.command, (std::vector<uint8_t>{0x80, 0x01, 0, 0, 0, 20, 0, 0, 0x01, 0x7e, 0,
						     0, 0, 1, 0, 0x0b, 3, 0, 1, 0}));
	EXPECT_EQ(debug_lines(), (std::vector<std::string>{
		"tpm: pcr 8 sha256 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
		"tpm: log pcr 8 type 0xd sha256 " + repeat("ab", 32) +
			" data '/Image a \\x27b\\x27\\x5c\\x01\\xc3\\xa9'",
		"tpm: log pcr 8 type 0xd sha256 " + repeat("cd", 32) + " data 'last'"}));
}

TEST_F(tpm_host, report_stops_at_a_record_that_makes_no_sense)
{
	tpm.response = {0x80, 0x01, 0, 0, 0, 10, 0, 0, 0x01, 0x84};	/* an error code */
	tpm.log = spec_id_event();
	/* More digests than the log has algorithms, then a huge event size. */
	le(&tpm.log, 8, 4), le(&tpm.log, EV_IPL, 4), le(&tpm.log, 9, 4);
	tpm.log.insert(tpm.log.end(), 64, 0);
	tpm.last_entry = tpm.log.size();

	efi_tpm_start();
	core_set("debug", "tpm");
	efi_tpm_report();
	EXPECT_EQ(debug_lines(), (std::vector<std::string>{
		"tpm: PCR_Read: response code 0x184, no sha256 digest",
		"tpm: the event log ends in a bad record"}));
}

/*
 * The firmware says where the log's last record starts: every record before
 * it must end by then, and a record that claims more is a bad record, not
 * read on into the next one or past the log (the log is a vector of its own
 * size: the sanitizers see a read past it). Offsets: the Spec ID event is 69
 * bytes, each event after it 72 and its data.
 */
TEST_F(tpm_host, every_record_is_bounded_by_the_end_of_the_log)
{
	const std::string bad = "tpm: the event log ends in a bad record";
	const std::string pcr = "tpm: PCR_Read: response code 0x184, no sha256 digest";
	const std::string shown_a = "tpm: log pcr 8 type 0xd sha256 " + repeat("ab", 32) + " data 'aaaa'";
	const std::string shown_last = "tpm: log pcr 8 type 0xd sha256 " + repeat("cd", 32) + " data 'last'";
	const size_t a = spec_id_event().size(), a_data_size = a + 68, last = a + 72 + 4;
	ASSERT_EQ(a, 69u);
	struct {
		const char *name;
		size_t at;		/* a 32-bit field overwritten; 0: none */
		uint32_t value;
		std::vector<std::string> shown;
	} cases[] = {
		{"whole", 0, 0, {pcr, shown_a, shown_last}},
		{"data_into_the_last", a_data_size, 5, {pcr, bad}},
		{"data_past_the_log", a_data_size, 1 << 20, {pcr, bad}},
		/* It is read as it says; the next record then starts a byte early. */
		{"data_short_of_the_last", a_data_size, 3, {pcr, "tpm: log pcr 8 type 0xd sha256 " + repeat("ab", 32) + " data 'aaa'", bad}},
		{"fewer_digests_than_written", a + 8, 1, {pcr, bad}},
		{"unknown_algorithm", a + 12, 0x0005, {pcr, bad}},
		{"last_data_past_its_cap", last + 68, (16u << 20) + 1, {pcr, shown_a, bad}},
		{"last_more_digests_than_algorithms", last + 8, 3, {pcr, shown_a, bad}},
		{"spec_id_into_the_events", 28, 37 + 100, {pcr, "tpm: the event log is not crypto-agile"}},
		/* A digest larger than any, in the Spec ID event (SHA-1's size). */
		{"spec_id_digest_size_huge", 62, 0xffff, {pcr, "tpm: the event log is not crypto-agile"}},
	};
	for (const auto &c : cases) {
		tpm = fake_tpm{};
		tpm.protocol.GetCapability = capability;
		tpm.protocol.GetEventLog = event_log;
		tpm.protocol.HashLogExtendEvent = extend;
		tpm.protocol.SubmitCommand = submit;
		tpm.response = {0x80, 0x01, 0, 0, 0, 10, 0, 0, 0x01, 0x84};
		tpm.log = spec_id_event();
		add_event(&tpm.log, 8, EV_IPL, 0xab, "aaaa");
		ASSERT_EQ(tpm.log.size(), last) << c.name;
		tpm.last_entry = tpm.log.size();
		add_event(&tpm.log, 8, EV_IPL, 0xcd, "last");
		if (c.at)
			for (int i = 0; i < 4; i++)
				tpm.log[c.at + i] = uint8_t(c.value >> (8 * i));
		/* Exactly its size: a read past it is a read past the allocation. */
		tpm.log.shrink_to_fit();
		core_test::host().debug.clear();
		efi_tpm_start();
		core_set("debug", "tpm");
		efi_tpm_report();
		EXPECT_EQ(debug_lines(), c.shown) << c.name;
		efi_tpm_stop();
	}
}

}
