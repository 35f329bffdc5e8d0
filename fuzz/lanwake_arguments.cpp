// SPDX-License-Identifier: MIT
/*
 * lanwake's argument checks on random strings: a MAC address or interface
 * name is accepted exactly when it matches the regular expression of its
 * form, so nothing that could need quoting in the shell gets through.
 */
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "lanwake/lanwake.h"

namespace {

/* Six pairs of hex digits with single colons between them. */
const std::regex mac_form("[0-9a-fA-F]{2}(:[0-9a-fA-F]{2}){5}");
/* 1 to 15 ASCII letters, digits, points, hyphens or underscores. */
const std::regex interface_form("[A-Za-z0-9._-]{1,15}");

/* The argument as the program receives it: a heap copy that ends at its NUL,
 * so a read past the NUL is caught. */
std::vector<char> c_string(const std::string &bytes)
{
	std::vector<char> s(bytes.begin(), bytes.end());
	s.push_back('\0');
	s.resize(strlen(s.data()) + 1);
	return s;
}

/* Mostly bytes that the forms are made of, so that near misses come often. */
std::string candidate(FuzzedDataProvider &in)
{
	static const char alphabet[] = "0123456789abcdefABCDEFgG:-._ \t\n'\"$;";
	bool raw = in.ConsumeBool();
	std::string s = in.ConsumeRandomLengthString(40);
	if (!raw)
		for (char &c : s)
			c = alphabet[(unsigned char)c % (sizeof(alphabet) - 1)];
	return s;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider in(data, size);
	std::vector<char> mac = c_string(candidate(in));
	std::vector<char> interface = c_string(candidate(in));

	/* regex_match wants the whole string; the text ends at its NUL. */
	bool mac_ok = std::regex_match(mac.data(), mac_form);
	bool interface_ok = std::regex_match(interface.data(), interface_form);
	CHECK(valid_mac_address(mac.data()) == mac_ok, "valid_mac_address(%s) = %d, the form says %d",
	      shown(mac.data()).c_str(), valid_mac_address(mac.data()), mac_ok);
	CHECK(valid_interface_name(interface.data()) == interface_ok,
	      "valid_interface_name(%s) = %d, the form says %d", shown(interface.data()).c_str(),
	      valid_interface_name(interface.data()), interface_ok);
	return 0;
}
