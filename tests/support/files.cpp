#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace {

/* "SUITE.TEST" of the running test, '/' made '_', for a file name. */
std::string test_name()
{
	auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
	std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
	for (char &c : name)
		if (c == '/')
			c = '_';
	return name;
}

}

scratch_dir::scratch_dir(const std::string &parent)
{
	std::string base = parent.empty() ? ::testing::TempDir() : parent;
	while (base.size() > 1 && base.back() == '/')
		base.pop_back();
	std::string pattern = base + "/" + test_name() + "-XXXXXX";
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	if (!mkdtemp(buffer.data()))
		throw std::runtime_error("mkdtemp " + pattern);
	path_ = buffer.data();
}

scratch_dir::~scratch_dir()
{
	std::error_code ignored;
	std::filesystem::remove_all(path_, ignored);
}

std::string scratch_dir::write(const std::string &name, std::string_view bytes) const
{
	std::filesystem::path file = std::filesystem::path(path_) / name;
	std::filesystem::create_directories(file.parent_path());
	std::ofstream out(file, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), (std::streamsize)bytes.size());
	if (!out)
		throw std::runtime_error("cannot write " + file.string());
	return file.string();
}

std::string scratch_dir::write(const std::string &name, const std::vector<uint8_t> &bytes) const
{
	return write(name, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

std::string scratch_dir::sparse(const std::string &name, uint64_t size) const
{
	std::string file = write(name, "");
	if (truncate(file.c_str(), (off_t)size) != 0)
		throw std::runtime_error("cannot truncate " + file);
	return file;
}

arg_vector::arg_vector(const std::vector<std::string> &words) : words_(words)
{
	for (auto &w : words_)
		pointers_.push_back(w.data());
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream bytes;
	bytes << in.rdbuf();
	return bytes.str();
}

bool has_line(const std::vector<std::string> &lines, const std::string &part)
{
	for (const auto &line : lines)
		if (line.find(part) != std::string::npos)
			return true;
	return false;
}

int shell(const std::string &command, std::string *out)
{
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe)
		return -1;
	std::string text;
	char buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
		text.append(buffer, n);
	int status = pclose(pipe);
	if (out)
		*out = text;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_output(const std::string &command)
{
	std::string out;
	shell(command, &out);
	return out;
}

}
