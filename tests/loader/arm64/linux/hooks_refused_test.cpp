// SPDX-License-Identifier: MIT
/* A host that refuses to install the boot hooks. Linked with boot_hooks_set
 * wrapped: no host of ours refuses, but the interface lets one. Without
 * hooks nothing would boot the kernel or give it back, so "linux" must fail
 * with the host's error and give back everything it took. */
#include "tests/loader/arm64/linux/module_machine.h"

namespace {
bool refuse_hooks;	/* the next install fails */
}

extern "C" int __real_boot_hooks_set(boot_hook_fn boot, boot_hook_fn unload, int flags);
extern "C" int __wrap_boot_hooks_set(boot_hook_fn boot, boot_hook_fn unload, int flags)
{
	if (!refuse_hooks)
		return __real_boot_hooks_set(boot, unload, flags);
	refuse_hooks = false;
	return error_raise(ERR_OUT_OF_MEMORY, "out of memory");
}

namespace {

using fixture::image_kind;
using test_support::run;

struct refusal_case {
	const char *name;
	bool earlier;	/* a kernel and its initrd are loaded before */
};

void PrintTo(const refusal_case &c, std::ostream *os)
{
	*os << c.name;
}

class hooks_refused : public kernel_test::module_machine,
		      public ::testing::WithParamInterface<refusal_case> {
protected:
	hooks_refused() { setup_config.kernel_returns = true; }

	void TearDown() override
	{
		refuse_hooks = false;
		machine::TearDown();
	}
};

TEST_P(hooks_refused, leave_no_kernel_and_nothing_taken)
{
	std::string first = test_support::write_kernel(dir, "first", image_kind::stub, 8193);
	std::string second = test_support::write_kernel(dir, "second", image_kind::stub, 4097);
	std::string initrd = dir.write("initrd.img", {'r', 'a', 'm', 'f', 's'});
	if (GetParam().earlier) {
		ASSERT_EQ(run({"linux", first, "root=/dev/vda2"}), 0) << bootsim::last_error_message();
		ASSERT_EQ(run({"initrd", initrd}), 0) << bootsim::last_error_message();
	}

	refuse_hooks = true;
	EXPECT_EQ(run({"linux", second, "quiet"}), ERR_OUT_OF_MEMORY);
	EXPECT_EQ(bootsim::last_error_message(), "out of memory");
	EXPECT_FALSE(refuse_hooks) << "the install was attempted";
	kernel_test::expect_no_kernel_recorded();
	test_support::expect_nothing_left();

	EXPECT_EQ(run({"boot"}), ERR_NO_KERNEL);
	EXPECT_EQ(run({"initrd", initrd}), ERR_BAD_ARGUMENT);
	EXPECT_EQ(bootsim::last_error_message(), "you need to load the kernel first");

	/* The next install is taken: that kernel loads and boots as usual. */
	ASSERT_EQ(run({"linux", second, "quiet"}), 0) << bootsim::last_error_message();
	EXPECT_TRUE(bootsim::hooks_installed());
	EXPECT_EQ(bootsim::live().holds, 1);
	EXPECT_EQ(run({"boot"}), 0) << bootsim::last_error_message();
	EXPECT_EQ(bootsim::last_kernel().cmdline, "BOOT_IMAGE=" + second + " quiet");
	EXPECT_FALSE(bootsim::last_kernel().has_initrd);
}

INSTANTIATE_TEST_SUITE_P(table, hooks_refused, ::testing::Values(
	refusal_case{"first_kernel", false},
	refusal_case{"kernel_replacing_one_with_its_initrd", true}),
	[](const auto &info) { return std::string(info.param.name); });

}
