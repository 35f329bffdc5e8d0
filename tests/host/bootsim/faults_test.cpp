// SPDX-License-Identifier: MIT
/* Fault injection: exactly the Nth call of an operation fails, the way that
 * operation fails on a machine. */
#include <unistd.h>

#include <functional>

#include "tests/host/bootsim/fixture.h"
#include "tests/support/faults.h"
#include "tools/kernel_image.h"

namespace {

// Checks that an armed fault makes exactly the chosen call of an operation fail. cases() pairs
// operations and failure kinds with lambdas that make one call and judge its result; the
// parameterised test arms the third call and runs a lambda five times. The lambdas share
// file_path, pe_image and device_path, which the fixture's SetUp fills, so they only work inside a
// test. Two further tests compare the table with the host's own list of operations and put two
// faults on one operation. The fail_spec suite checks which fault strings are accepted.
struct fault_case {
	const char *op;
	const char *how;	/* "" for the default */
	/* Makes one call; true when that call failed as the fault should. */
	std::function<bool()> call_failed;
};

std::string file_path;

bool null_with(const void *p, int code)
{
	return p == nullptr && current_error == code;
}

// Globals, because the lambdas in the static table capture nothing and cannot reach a fixture's
// members.
std::vector<uint8_t> pe_image, device_path;

/* The smallest arm64 image and its memory device path. */
void make_image()
{
	std::string error;
	pe_image = fixture::kernel_image(fixture::image_kind::stub, fixture::min_image_size, &error);
	// The device path holds the address of the vector's own buffer, so it must be built again
	// whenever pe_image is replaced.
	uint64_t start = reinterpret_cast<uint64_t>(pe_image.data());
	device_path = fixture::memory_device_path(start, start + pe_image.size());
}

// The handle is dropped, so images from successful calls stay loaded. That is why the cases
// compare image_handles with its value just before the call and not with a fixed number.
EFI_STATUS load()
{
	EFI_HANDLE h = nullptr;
	return efi_system_table->BootServices->LoadImage(
		0, own_image_handle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(device_path.data()),
		pe_image.data(), pe_image.size(), &h);
}

host_file *open_once()
{
	static host_file *f;
	// The pointer outlives a test, so it is reused only while some file is open; a count of 0
	// makes a fresh open.
	if (bootsim::live().files == 0)
		f = file_open(file_path.c_str(), FILE_KIND_INITRD);
	return f;
}

host_file *opened()
{
	host_file *f = open_once();
	// Rewinds before each read: five reads of 16 bytes ask for 80, and the file has only 64.
	file_seek(f, 0);
	return f;
}

const std::vector<fault_case> &cases()
{
	// Tests refer to rows by index, so the generator, the tests and the name function must all see
	// this one table.
	static const std::vector<fault_case> table = {
		{"mem_alloc", "", [] { return null_with(mem_alloc(8), ERR_OUT_OF_MEMORY); }},
		{"mem_zalloc", "", [] { return null_with(mem_zalloc(8), ERR_OUT_OF_MEMORY); }},
		{"mem_calloc", "", [] { return null_with(mem_calloc(2, 4), ERR_OUT_OF_MEMORY); }},
		{"str_ndup", "", [] { return null_with(str_ndup("etc", 3), ERR_OUT_OF_MEMORY); }},
		{"pages_alloc_any", "", [] { return pages_alloc_any(1) == 0 && current_error == ERR_OUT_OF_MEMORY; }},
		{"pages_alloc_below", "", [] {
			 // The highest address allowed is 32 GiB less one byte above the start of RAM.
			 return pages_alloc_below(bootsim::ram_base() + 0x7ffffffffULL, 1, AllocateMaxAddress,
						  EfiLoaderData) == 0 && current_error == ERR_OUT_OF_MEMORY;
		 }},
		{"ram_base_get", "", [] {
			 uint64_t base = 0;
			 int rc = ram_base_get(&base);
			 return rc != 0 && rc == current_error;
		 }},
		{"file_open", "", [] {
			 host_file *f = file_open(file_path.c_str(), FILE_KIND_INITRD);
			 // Calls that succeed must not leave their file open.
			 if (f)
				 file_close(f);
			 return f == nullptr && current_error != 0;
		 }},
		{"file_read", "", [] {
			 char buf[16];
			 // With no kind given, the fault is a short read: 15 of 16 bytes and no error set, the
			 // same as the named kind below.
			 return file_read(opened(), buf, 16) == 15 && current_error == 0;
		 }},
		{"file_read", "short", [] {
			 char buf[16];
			 return file_read(opened(), buf, 16) == 15 && current_error == 0;
		 }},
		{"file_read", "error", [] {
			 char buf[16];
			 return file_read(opened(), buf, 16) == -1 && current_error == ERR_FILE_READ;
		 }},
		{"file_seek", "", [] {
			 // Uses open_once(), not opened(), which seeks by itself and would make two counted
			 // calls per run.
			 return file_seek(open_once(), 0) == -1 && current_error != 0;
		 }},
		{"command_add", "", [] {
			 static int n;
			 // A new name each time, so that no call repeats the name of an earlier one.
			 std::string name = "c" + std::to_string(n++);
			 return command_add(name.c_str(), [](host_command *, int, char **) { return 0; },
					    nullptr, "x", 0) == nullptr;
		 }},
		{"dt_load_copy", "", [] { return dt_load_copy(64) == nullptr && current_error != 0; }},
		{"dt_find_subnode", "", [] {
			 void *t = dt_load_copy(256);
			 // The node is there before the search, so a negative result means the fault and not a
			 // missing node.
			 dt_add_subnode(t, 0, "chosen");
			 return dt_find_subnode(t, 0, "chosen") < 0;
		 }},
		{"dt_add_subnode", "", [] { return dt_add_subnode(dt_load_copy(256), 0, "chosen") < 0; }},
		{"dt_set_property", "", [] {
			 return dt_set_property(dt_load_copy(256), 0, "p", "v", 2) != 0;
		 }},
		{"dt_install", "", [] {
			 dt_load_copy(0);
			 int rc = dt_install();
			 return rc != 0 && rc == current_error;
		 }},
		{"LoadImage", "", [] { return load() == EFI_LOAD_ERROR; }},
		{"LoadImage", "security", [] {
			 uint64_t before = bootsim::live().image_handles;
			 /* The image is loaded all the same: the caller must unload it. */
			 return load() == EFI_SECURITY_VIOLATION && bootsim::live().image_handles == before + 1;
		 }},
		{"LoadImage", "denied", [] {
			 uint64_t before = bootsim::live().image_handles;
			 /* What AAVMF answers for an unsigned image: nothing is loaded. */
			 return load() == EFI_ACCESS_DENIED && bootsim::live().image_handles == before;
		 }},
		{"LoadImage", "warning", [] {
			 uint64_t before = bootsim::live().image_handles;
			 /* A warning status with the image loaded all the same. */
			 EFI_STATUS status = load();
			 // A warning is a status other than success with the error bit clear.
			 return status != EFI_SUCCESS && !(status & EFI_ERROR_BIT) &&
				bootsim::live().image_handles == before + 1;
		 }},
		{"loaded_image_get", "", [] { return loaded_image_get(own_image_handle) == nullptr; }},
		{"string_verify", "", [] {
			 int rc = string_verify("root=/dev/vda2", 0);
			 return rc != 0 && rc == current_error;
		 }},
	};
	return table;
}

// The parameter is an index into cases(). The TEST_F tests share this fixture but have no
// parameter, so they must not call GetParam().
class fault : public machine_test, public ::testing::WithParamInterface<size_t> {
protected:
	void SetUp() override
	{
		machine_test::SetUp();
		file_path = scratch.write("file", std::string(64, 'f'));
		make_image();
	}
	test_support::scratch_dir scratch;
};

TEST_P(fault, hits_exactly_the_nth_call)
{
	const fault_case &c = cases()[GetParam()];
	std::string spec = test_support::fault(c.op, 3, c.how);
	std::string error;
	ASSERT_TRUE(bootsim::fail_add(spec, &error)) << error;
	uint64_t before = bootsim::call_count(c.op);
	for (uint64_t call = 1; call <= 5; call++) {
		// Some lambdas judge current_error, so a code left by the failed third call must not reach
		// the fourth.
		current_error = 0;
		EXPECT_EQ(c.call_failed(), call == 3) << spec << ", call " << call;
		// Each lambda must make exactly one counted call; otherwise its third run would not be the
		// operation's third call.
		ASSERT_EQ(bootsim::call_count(c.op) - before, call);
	}
	EXPECT_EQ(bootsim::live().host_errors, 0u);
}

INSTANTIATE_TEST_SUITE_P(every_operation, fault, ::testing::Range(size_t(0), cases().size()),
	[](const auto &info) {
		const fault_case &c = cases()[info.param];
		// Gives names such as file_read and file_read_short. Test names must be unique, so no two
		// rows may share both operation and kind.
		return std::string(c.op) + (*c.how ? std::string("_") + c.how : "");
	});

// An operation added to the host's list without a row in cases() fails here.
TEST_F(fault, every_operation_of_the_list_is_covered)
{
	for (const auto &op : bootsim::fail_operations()) {
		bool covered = false;
		for (const auto &c : cases())
			covered = covered || op == c.op;
		EXPECT_TRUE(covered) << op;
	}
}

TEST_F(fault, several_faults_and_counts_from_machine_start)
{
	std::string error;
	ASSERT_TRUE(bootsim::fail_add("mem_alloc:2", &error));
	ASSERT_TRUE(bootsim::fail_add("mem_alloc:4", &error));
	std::vector<bool> got;
	for (int i = 0; i < 5; i++) {
		void *p = mem_alloc(1);
		got.push_back(p == nullptr);
		mem_free(p);
	}
	EXPECT_EQ(got, (std::vector<bool>{false, true, false, true, false}));
	EXPECT_EQ(bootsim::call_count("mem_alloc"), 5u);
	// A new machine counts from 0 again, so the next allocation is call 1, which neither fault
	// names.
	start();
	EXPECT_EQ(bootsim::call_count("mem_alloc"), 0u);
	void *p = mem_alloc(1);
	EXPECT_NE(p, nullptr);
	mem_free(p);
}

struct spec_case {
	const char *spec;
	bool accepted;
};

void PrintTo(const spec_case &c, std::ostream *os)
{
	*os << ::testing::PrintToString(std::string(c.spec)) << (c.accepted ? " accepted" : " refused");
}

class fail_spec : public machine_test, public ::testing::WithParamInterface<spec_case> {};

TEST_P(fail_spec, is_checked)
{
	std::string error;
	EXPECT_EQ(bootsim::fail_add(GetParam().spec, &error), GetParam().accepted) << GetParam().spec;
	// A message is given exactly when the spec is refused.
	EXPECT_EQ(error.empty(), GetParam().accepted) << error;
}

// The refused specs cover an unknown or wrongly cased operation, a count that is missing, zero,
// negative or followed by other characters, and a kind the operation does not have: error suits
// file_read but not LoadImage.
INSTANTIATE_TEST_SUITE_P(cases, fail_spec, ::testing::Values(
	spec_case{"mem_alloc:1", true},
	spec_case{"file_read:7:error", true},
	spec_case{"file_read:7:short", true},
	spec_case{"LoadImage:2:security", true},
	spec_case{"LoadImage:1:warning", true},
	spec_case{"malloc:1", false},
	spec_case{"loadimage:1", false},
	spec_case{"mem_alloc", false},
	spec_case{"mem_alloc:", false},
	spec_case{"mem_alloc:0", false},
	spec_case{"mem_alloc:-1", false},
	spec_case{"mem_alloc:2x", false},
	spec_case{"mem_alloc:1:error", false},
	spec_case{"file_read:1:slow", false},
	spec_case{"LoadImage:1:error", false}));

}
