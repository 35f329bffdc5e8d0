/* Shared pieces of the initrd tests: a scratch directory of real files and a
 * simulated machine with the module linked in. */
#ifndef TESTS_INITRD_SUPPORT_H
#define TESTS_INITRD_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/bootsim/bootsim.h"
#include "loader/arm64/linux/loader.h"
#include "loader/linux/initrd.h"

namespace initrd_test {

/* A fresh directory that is removed with everything in it. */
class scratch_dir {
public:
	explicit scratch_dir(const std::string &parent = "/tmp");
	~scratch_dir();
	scratch_dir(const scratch_dir &) = delete;
	scratch_dir &operator=(const scratch_dir &) = delete;

	const std::string &path() const { return path_; }
	std::string operator/(const std::string &name) const { return path_ + "/" + name; }
	/* Writes name (relative, parents created) with these bytes; returns its path. */
	std::string write(const std::string &name, const std::string &bytes) const;
	/* A file of that size made with ftruncate, so nothing is written. */
	std::string sparse(const std::string &name, uint64_t size) const;

private:
	std::string path_;
};

/* Argument vector view of a list of strings, as a command receives it. */
class arg_vector {
public:
	explicit arg_vector(const std::vector<std::string> &words);
	int argc() const { return (int)pointers_.size(); }
	char **argv() { return pointers_.data(); }

private:
	std::vector<std::string> words_;
	std::vector<char *> pointers_;
};

/* Machine started and module attached in SetUp; in TearDown the hooks are
 * dropped and nothing may be left over. */
class machine : public ::testing::Test {
protected:
	void SetUp() override { start(bootsim::machine_config{}); }
	void TearDown() override { stop(); }
	void start(const bootsim::machine_config &config);
	void stop();
	bool started_ = false;
};

/* A machine whose pages are filled with FILL when handed out, and an image
 * built there through the plan and the writing pass. */
class image_machine : public machine {
protected:
	static constexpr int FILL = 0xa5;
	void SetUp() override;
	void TearDown() override;
	void restart()
	{
		TearDown();
		SetUp();
	}
	/* Plans, takes pages for the measured size plus a spare one, writes. */
	int build(const std::vector<std::string> &words);
	std::string image(uint64_t length) const { return std::string((const char *)target, length); }
	/* Every byte from offset to the end of the pages still holds FILL. */
	::testing::AssertionResult untouched_from(uint64_t offset) const;

	scratch_dir dir;
	std::unique_ptr<arg_vector> args;
	initrd_plan_record record{};
	uint64_t target = 0, pages = 0;
};

std::string read_file(const std::string &path);
/* The bytes of a newc entry header as a reference writes them. */
std::string newc_header(const std::string &name, uint32_t mode, uint32_t file_size);
/* Runs a shell command; returns its exit status and, if asked, its stdout. */
int shell(const std::string &command, std::string *out = nullptr);

}

#endif
