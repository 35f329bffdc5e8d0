// SPDX-License-Identifier: MIT
/* Fault injection: the Nth call of a host operation fails as it would on a
 * machine. Every call is counted from machine_start. */
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "host/bootsim/sim.h"
#include "host/operations.h"

namespace bootsim {

namespace {

struct operation {
	const char *name;
	const char *hows;	/* ways other than the default one, comma-separated */
};

#define FAULT_ENTRY(name, hows) {#name, hows},
#define NO_FAULT(name, hows)
#define OPERATION(name, kind, hows) kind(name, hows)
#define FIRMWARE_ENTRY(name, hows) {#name, hows},

constexpr operation OPERATIONS[] = {
	HOST_OPERATIONS(OPERATION, FAULT_ENTRY, NO_FAULT)
	FIRMWARE_OPERATIONS(FIRMWARE_ENTRY)
};

const std::vector<operation> &operations()
{
	static const std::vector<operation> table(std::begin(OPERATIONS), std::end(OPERATIONS));
	return table;
}

bool can_fail_as(const operation &op, const std::string &how)
{
	std::string hows = std::string(",") + op.hows + ",";
	return !how.empty() && hows.find("," + how + ",") != std::string::npos;
}

const operation *find_operation(const std::string &name)
{
	for (const auto &op : operations())
		if (name == op.name)
			return &op;
	return nullptr;
}

}

bool fail_add(const std::string &spec, std::string *error)
{
	size_t colon = spec.find(':');
	if (colon == std::string::npos) {
		*error = "--fail wants OP:N[:HOW], got '" + spec + "'";
		return false;
	}
	std::string op = spec.substr(0, colon);
	std::string rest = spec.substr(colon + 1);
	std::string how;
	size_t second = rest.find(':');
	if (second != std::string::npos) {
		how = rest.substr(second + 1);
		rest = rest.substr(0, second);
	}
	const operation *known = find_operation(op);
	if (!known) {
		*error = "unknown operation '" + op + "' in --fail " + spec;
		return false;
	}
	char *end = nullptr;
	errno = 0;
	/* strtoull alone would take " 1", "+1" and "-1" as call numbers. */
	bool digits = !rest.empty() && rest[0] >= '0' && rest[0] <= '9';
	unsigned long long nth = digits ? strtoull(rest.c_str(), &end, 10) : 0;
	if (nth == 0 || errno || !end || *end) {
		*error = "--fail " + spec + ": N must be a call number from 1";
		return false;
	}
	if (second != std::string::npos) {
		if (!can_fail_as(*known, how)) {
			*error = "--fail " + spec + ": " + op + " cannot fail as '" + how + "'";
			return false;
		}
	}
	sim::m().faults.push_back(sim::fault{op, nth, how});
	return true;
}

void fail_clear()
{
	sim::m().faults.clear();
}

uint64_t call_count(const std::string &op)
{
	auto it = sim::m().calls.find(op);
	return it == sim::m().calls.end() ? 0 : it->second;
}

const std::vector<std::string> &fail_operations()
{
	static const std::vector<std::string> names = [] {
		std::vector<std::string> list;
		for (const auto &op : operations())
			list.push_back(op.name);
		return list;
	}();
	return names;
}

namespace sim {

/* Called for every host operation: the few ops are found by their pointer,
 * the name checked, before a search of the map by name. */
static uint64_t &call_counter(const char *op)
{
	auto &slots = m().call_slots;
	for (auto &[name, entry] : slots)
		if (name == op && entry->first == op)
			return entry->second;
	auto entry = m().calls.try_emplace(op, 0).first;
	slots.emplace_back(op, entry);
	return entry->second;
}

const fault *fault_hit(const char *op)
{
	uint64_t n = ++call_counter(op);
	for (const auto &f : m().faults)
		if (f.nth == n && f.op == op)
			return &f;
	return nullptr;
}

}

}
