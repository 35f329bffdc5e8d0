// SPDX-License-Identifier: MIT
/* Every host call of a typical boot and of a kernel replacing another fails
 * in turn; after each, the error and the record must be what the failing step
 * promises, and once the hooks are dropped nothing may be left. */
#include <cstring>
#include <optional>

#include "tests/loader/arm64/linux/module_machine.h"

namespace {

using fixture::image_kind;
using test_support::call_counts;
using test_support::count_calls;
using test_support::run;

enum class step_kind { linux_first, initrd, linux_replace, boot };

struct step {
	step_kind kind;
	std::vector<std::string> words;
};

/* What the record holds after the failure. */
enum class leaves {
	earlier,	/* what the steps before left, hooks and all */
	nothing,	/* no kernel, no hooks */
	tolerated,	/* the step succeeds all the same */
	initrd_either,	/* initrd assembly: failed without recording, or tolerated */
};

struct expectation {
	int code;		/* 0: the host's own, any non-zero */
	std::string message;	/* empty: the host's own */
	leaves state;
};

/* k counts the calls of op within the failing step, from 1. */
std::optional<expectation> expected(const step &s, const std::string &op, const std::string &how,
				    uint64_t k)
{
	const std::string premature = "premature end of file " + (s.words.size() > 1 ? s.words[1] : "");
	switch (s.kind) {
	case step_kind::linux_first:
	case step_kind::linux_replace:
		if (op == "file_open" && k == 1)
			return expectation{0, "", leaves::earlier};
		if (op == "file_read" && k <= 2) {
			leaves state = k == 1 ? leaves::earlier : leaves::nothing;
			if (how == "error")
				return expectation{0, "", state};
			return expectation{ERR_BAD_IMAGE, premature, state};
		}
		/* After a failed rewind the image reads short; the host's error stays. */
		if (op == "file_seek" && k == 1)
			return expectation{0, "", leaves::nothing};
		if ((op == "pages_alloc_any" || op == "mem_alloc") && k == 1)
			return expectation{ERR_OUT_OF_MEMORY, "out of memory", leaves::nothing};
		if (op == "string_verify" && k == 1)
			return expectation{0, "", leaves::nothing};
		return std::nullopt;
	case step_kind::initrd:
		return expectation{0, "", leaves::initrd_either};
	case step_kind::boot:
		if (op == "dt_load_copy" || op == "dt_add_subnode" || op == "dt_install" ||
		    (op == "dt_set_property" && k <= 2))
			return expectation{ERR_BAD_IMAGE, "failed to install/update FDT", leaves::earlier};
		/* The built-in tree has no "chosen": a failed lookup adds it anyway. */
		if (op == "dt_find_subnode")
			return expectation{0, "", leaves::tolerated};
		if (op == "LoadImage" || op == "loaded_image_get")
			return expectation{ERR_BAD_IMAGE, "cannot load image", leaves::earlier};
		if (op == "mem_alloc" || op == "pages_alloc_any")
			return expectation{0, "", leaves::earlier};
		return std::nullopt;
	}
	return std::nullopt;
}

class fault_sweep : public kernel_test::module_machine {
protected:
	/* A kernel that returns, so that every boot can be looked at afterwards. */
	fault_sweep() { setup_config.kernel_returns = true; }

	void SetUp() override
	{
		machine::SetUp();
		first = test_support::write_kernel(dir, "first", image_kind::stub, 8193);
		second = test_support::write_kernel(dir, "second", image_kind::stub, 4097);
		conf = dir.write("x.conf", {'k', '=', 'v', '\n'});
		plain = dir.write("initrd.img", std::vector<uint8_t>(5000, 0x33));
		std::string error;
		first_bytes = fixture::kernel_image(image_kind::stub, 8193, &error);
		second_bytes = fixture::kernel_image(image_kind::stub, 4097, &error);
	}

	/* The kernel that the steps before have loaded, with its initrd. */
	struct loaded {
		bool any = false;
		std::string cmdline;
		const std::vector<uint8_t> *image = nullptr;
		uint64_t initrd_size = 0;
	};

	void expect_loaded(const loaded &l, bool flag)
	{
		EXPECT_EQ(loader_state.kernel_loaded, flag ? 1 : 0);
		EXPECT_TRUE(bootsim::hooks_installed());
		EXPECT_EQ(bootsim::live().holds, 1);
		ASSERT_NE(loader_state.cmdline_buffer, nullptr);
		EXPECT_EQ(std::string(loader_state.cmdline_buffer), l.cmdline);
		ASSERT_EQ(loader_state.kernel_size, l.image->size());
		EXPECT_EQ(memcmp(reinterpret_cast<const void *>(loader_state.kernel_pages), l.image->data(),
				 l.image->size()), 0);
		uint64_t initrd = loader_state.initrd_start ? loader_state.initrd_end - loader_state.initrd_start : 0;
		EXPECT_EQ(initrd, l.initrd_size);
	}

	void expect_boots(const loaded &l)
	{
		bootsim::fail_clear();
		unsigned starts = bootsim::kernel_starts();
		EXPECT_EQ(run({"boot"}), 0) << bootsim::last_error_message();
		ASSERT_EQ(bootsim::kernel_starts(), starts + 1);
		const auto &k = bootsim::last_kernel();
		EXPECT_EQ(k.cmdline, l.cmdline);
		EXPECT_EQ(k.has_initrd, l.initrd_size != 0);
		EXPECT_EQ(k.initrd().size(), l.initrd_size);
		EXPECT_EQ(bootsim::live().image_handles, 0u);
	}

	void expect_nothing_loaded()
	{
		kernel_test::expect_no_kernel_recorded();
		EXPECT_EQ(bootsim::live().holds, 0);
		EXPECT_EQ(bootsim::live().pages, 0u);
		EXPECT_EQ(bootsim::live().mem_blocks, 0u);
	}

	/* What a step leaves when it succeeds. */
	void advance(const step &s, loaded *l)
	{
		if (s.kind == step_kind::linux_first || s.kind == step_kind::linux_replace) {
			l->any = true;
			l->cmdline = "BOOT_IMAGE=" + s.words[1];
			for (size_t i = 2; i < s.words.size(); i++)
				l->cmdline += " " + s.words[i];
			l->image = s.words[1] == first ? &first_bytes : &second_bytes;
			l->initrd_size = 0;
		} else if (s.kind == step_kind::initrd) {
			/* 116 + 124 bytes of entries, the 4-byte file and fill, a 124-byte
			 * trailer, then the plain file. */
			l->initrd_size = 116 + 124 + 4 + 124 + 5000;
		}
	}

	void sweep(const std::vector<step> &steps)
	{
		/* A clean run tells which calls each step makes. */
		restart();
		std::vector<call_counts> after = {count_calls()};
		loaded l;
		for (const auto &s : steps) {
			ASSERT_EQ(run(s.words), 0) << s.words[0] << ": " << bootsim::last_error_message();
			after.push_back(count_calls());
			advance(s, &l);
		}
		ASSERT_EQ(bootsim::last_kernel().initrd().size(), l.initrd_size) << "initrd size assumed";

		std::vector<std::pair<std::string, std::string>> ways;
		for (const auto &op : bootsim::fail_operations())
			ways.push_back({op, ""});
		ways.push_back({"file_read", "error"});
		ways.push_back({"LoadImage", "security"});
		ways.push_back({"LoadImage", "denied"});
		ways.push_back({"LoadImage", "nohandle"});
		ways.push_back({"LoadImage", "warning"});

		unsigned cases = 0;
		for (const auto &[op, how] : ways) {
			uint64_t base = after.front()[op];
			for (uint64_t n = base + 1; n <= after.back()[op]; n++) {
				std::string spec = test_support::fault(op, n, how);
				SCOPED_TRACE(spec);
				one_case(steps, after, op, how, n, spec);
				cases++;
				if (HasFatalFailure())
					return;
			}
		}
		EXPECT_GT(cases, 0u);
		RecordProperty("cases", static_cast<int>(cases));
	}

	void one_case(const std::vector<step> &steps, const std::vector<call_counts> &after,
		      const std::string &op, const std::string &how, uint64_t n, const std::string &spec)
	{
		restart();
		ASSERT_TRUE(test_support::add_fault(spec));
		loaded l;
		for (size_t i = 0; i < steps.size(); i++) {
			const step &s = steps[i];
			bool hit = n > after[i].at(op) && n <= after[i + 1].at(op);
			loaded before = l;
			int r = run(s.words);
			EXPECT_EQ(bootsim::live().files, 0u) << "every file is closed";
			EXPECT_EQ(bootsim::live().holds, bootsim::hooks_installed() ? 1 : 0);
			EXPECT_EQ(bootsim::live().image_handles, 0u);
			if (!hit) {
				ASSERT_EQ(r, 0) << s.words[0] << ": " << bootsim::last_error_message();
				advance(s, &l);
				continue;
			}
			auto e = expected(s, op, how, n - after[i].at(op));
			ASSERT_TRUE(e.has_value()) << "no expectation for this call in " << s.words[0];
			if (e->state == leaves::tolerated ||
			    (e->state == leaves::initrd_either && r == 0)) {
				ASSERT_EQ(r, 0) << bootsim::last_error_message();
				advance(s, &l);
				continue;
			}
			ASSERT_NE(r, 0) << "the failure was reported as success";
			if (e->code) {
				EXPECT_EQ(r, e->code);
			}
			if (!e->message.empty()) {
				EXPECT_EQ(bootsim::last_error_message(), e->message);
			}
			for (const auto &left : bootsim::leftovers()) {
				EXPECT_EQ(left.find("device-tree copy"), std::string::npos) << left;
			}
			check_after_failure(s, *e, before);
			return;
		}
		/* Every step succeeded: the kernel ran with what the clean run gave it. */
		EXPECT_EQ(bootsim::last_kernel().cmdline, l.cmdline);
		EXPECT_EQ(bootsim::last_kernel().initrd().size(), l.initrd_size);
	}

	void check_after_failure(const step &s, const expectation &e, const loaded &before)
	{
		bool earlier = e.state == leaves::earlier || e.state == leaves::initrd_either;
		if (!earlier || !before.any) {
			expect_nothing_loaded();
			EXPECT_NE(run({"boot"}), 0) << "nothing to boot";
			return;
		}
		/* A failed linux clears the flag; a failed initrd or boot keeps it. */
		expect_loaded(before, s.kind == step_kind::initrd || s.kind == step_kind::boot);
		if (HasFatalFailure())
			return;
		expect_boots(before);
	}

	std::string first, second, conf, plain;
	std::vector<uint8_t> first_bytes, second_bytes;
};

TEST_F(fault_sweep, typical_boot)
{
	sweep({{step_kind::linux_first, {"linux", first, "root=/dev/vda2"}},
	       {step_kind::initrd, {"initrd", "newc:/etc/x.conf:" + conf, plain}},
	       {step_kind::boot, {"boot"}}});
}

TEST_F(fault_sweep, second_kernel_replacing_the_first)
{
	sweep({{step_kind::linux_first, {"linux", first, "root=/dev/vda2"}},
	       {step_kind::initrd, {"initrd", "newc:/etc/x.conf:" + conf, plain}},
	       {step_kind::linux_replace, {"linux", second, "quiet", "splash"}},
	       {step_kind::boot, {"boot"}}});
}

}
