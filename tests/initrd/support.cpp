#include "tests/initrd/support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace initrd_test {

scratch_dir::scratch_dir(const std::string &parent)
{
	std::string pattern = parent + "/initrd-test-XXXXXX";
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

std::string scratch_dir::write(const std::string &name, const std::string &bytes) const
{
	std::filesystem::path file = std::filesystem::path(path_) / name;
	std::filesystem::create_directories(file.parent_path());
	std::ofstream out(file, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), (std::streamsize)bytes.size());
	if (!out)
		throw std::runtime_error("cannot write " + file.string());
	return file.string();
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

void machine::start(const bootsim::machine_config &config)
{
	std::string error;
	ASSERT_TRUE(bootsim::machine_start(config, &error)) << error;
	bootsim::module_attach(on_module_load, on_module_unload);
	started_ = true;
}

void machine::stop()
{
	if (!started_)
		return;
	bootsim::module_close();
	EXPECT_EQ(bootsim::leftovers(), std::vector<std::string>{});
	bootsim::machine_stop();
	loader_state = loader_state_record{};
	started_ = false;
}

void image_machine::SetUp()
{
	bootsim::machine_config config;
	config.page_fill = FILL;
	start(config);
}

void image_machine::TearDown()
{
	initrd_release(&record);
	if (target)
		pages_free(target, pages);
	target = 0;
	stop();
}

int image_machine::build(const std::vector<std::string> &words)
{
	args = std::make_unique<arg_vector>(words);
	record = initrd_plan_record{};
	int err = initrd_plan(args->argc(), args->argv(), &record);
	if (err)
		return err;
	if (target)
		pages_free(target, pages);
	pages = (initrd_get_size(&record) + 4095) / 4096 + 1;
	target = pages_alloc_any(pages);
	if (!target)
		return -1;
	return initrd_assemble(&record, args->argv(), (void *)target);
}

::testing::AssertionResult image_machine::untouched_from(uint64_t offset) const
{
	const unsigned char *p = (const unsigned char *)target;
	for (uint64_t i = offset; i < pages * 4096; i++)
		if (p[i] != FILL)
			return ::testing::AssertionFailure() << "byte " << i << " was written";
	return ::testing::AssertionSuccess();
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream bytes;
	bytes << in.rdbuf();
	return bytes.str();
}

std::string newc_header(const std::string &name, uint32_t mode, uint32_t file_size)
{
	char fields[111];
	snprintf(fields, sizeof(fields), "070701%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x",
		 0u, mode, 0u, 0u, 1u, 0u, file_size, 0u, 0u, 0u, 0u, (unsigned)name.size() + 1, 0u);
	std::string entry = std::string(fields, 110) + name + '\0';
	entry.resize((entry.size() + 3) & ~size_t(3), '\0');
	return entry;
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

}
