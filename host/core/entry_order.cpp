// SPDX-License-Identifier: MIT
/* Many entries in order, and their repeated ids, in about linear time. */
#include "host/core/entry.h"
#include "host/core/internal.h"

namespace {

// Equal strings give equal hashes, but equal hashes prove nothing: set_add compares the strings
// themselves before it calls two the same.
uint64_t hash(const char *s)
{
	uint64_t h = 1469598103934665603ull;
	for (; *s; s++)
		h = (h ^ (unsigned char)*s) * 1099511628211ull;
	return h;
}

bool same(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	// The loop stops at the first difference or at the end of a, so the bytes match here only when
	// both strings ended together.
	return *a == *b;
}

int text_order(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	// Compared as unsigned, bytes from 0x80 up come after ASCII; a string that is a prefix of
	// another comes first, its end being 0.
	return (unsigned char)*a - (unsigned char)*b;
}

/* Distinct strings, each given a number in the order they came. */
struct string_set {
	const char **slots;
	unsigned *numbers;
	unsigned mask, count;
};

bool set_init(string_set *set, unsigned n)
{
	unsigned capacity = 16;
	// Room for n strings with the table less than half full: n = 7 fits 16 slots, n = 8 needs 18
	// and gets 32. A free slot is therefore left at all times, and the probing in set_add relies
	// on it to stop.
	while (capacity < 2 * n + 2)
		capacity *= 2;
	*set = string_set{};
	set->slots = static_cast<const char **>(port_alloc(capacity * sizeof(char *)));
	set->numbers = static_cast<unsigned *>(port_alloc(capacity * sizeof(unsigned)));
	// One of the two arrays may exist here, so the caller calls set_free after a failure too.
	if (!set->slots || !set->numbers)
		return false;
	for (unsigned i = 0; i < capacity; i++)
		set->slots[i] = nullptr;
	set->mask = capacity - 1;
	return true;
}

void set_free(string_set *set)
{
	port_free(set->slots);
	port_free(set->numbers);
}

/* The string's number; *fresh when it was not there. */
unsigned set_add(string_set *set, const char *s, bool *fresh)
{
	unsigned at = unsigned(hash(s)) & set->mask;
	while (set->slots[at]) {
		if (same(set->slots[at], s)) {
			*fresh = false;
			return set->numbers[at];
		}
		at = (at + 1) & set->mask;
	}
	// The pointer is kept, not the text: the string must outlive the set.
	set->slots[at] = s;
	set->numbers[at] = set->count;
	*fresh = true;
	return set->count++;
}

/* A stable merge sort of n records of type T by before. */
template <typename T, typename Before>
void merge_sort(T *items, T *scratch, unsigned n, Before before)
{
	// Each pass merges sorted runs of width from items into scratch, then the two swap roles. The
	// swap is local, so the caller has to work out where the result lies: in its items after an
	// even number of passes, in its scratch after an odd one. Five records take widths 1, 2 and 4,
	// three passes, and end in scratch.
	for (unsigned width = 1; width < n; width *= 2) {
		for (unsigned start = 0; start < n; start += 2 * width) {
			unsigned mid = start + width < n ? start + width : n;
			unsigned end = start + 2 * width < n ? start + 2 * width : n;
			unsigned i = start, j = mid, k = start;
			// The right record goes first only when it is strictly before the left one, so equal
			// records keep their order.
			while (i < mid && j < end)
				scratch[k++] = before(items[j], items[i]) ? items[j++] : items[i++];
			while (i < mid)
				scratch[k++] = items[i++];
			while (j < end)
				scratch[k++] = items[j++];
		}
		T *t = items;
		items = scratch;
		scratch = t;
	}
}

/* What the order reads of one entry, kept close together. */
struct sort_item {
	uint64_t group;		/* bad, without a sort-key, sort-key's rank, machine-id's rank */
	const char *version;	/* in the arena; null unless it has a sort-key */
	const char *id;		/* in the arena, without .conf */
	const char *file;	/* in the arena */
	uint32_t version_length, id_length;
	unsigned index;
};

int item_order(const sort_item &a, const sort_item &b)
{
	if (a.group != b.group)
		return a.group < b.group ? -1 : 1;
	// Equal groups mean equal sort-key bits, so both versions are set or both are null. The minus
	// puts the newer first.
	int c = a.version ? -core_version_compare_n(a.version, a.version_length, b.version, b.version_length) : 0;
	if (!c)
		c = -core_version_compare_n(a.id, a.id_length, b.id, b.id_length);
	return c ? c : text_order(a.file, b.file);
}

/* Ranks of the distinct values of one field (null as ""), in strcmp order. */
int rank_values(const char *const *values, unsigned n, unsigned *ranks)
{
	string_set set;
	size_t size = (size_t(n) + 1) * sizeof(unsigned);
	auto **distinct = static_cast<const char **>(port_alloc((size_t(n) + 1) * sizeof(char *)));
	auto *numbers = static_cast<unsigned *>(port_alloc(size));
	auto *spare = static_cast<unsigned *>(port_alloc(size));
	auto *rank_of = static_cast<unsigned *>(port_alloc(size));
	int result = 0;
	// set_init has to be tested first: set_free at out reads the set even when another allocation
	// failed.
	if (!set_init(&set, n) || !distinct || !numbers || !spare || !rank_of) {
		result = ERR_OUT_OF_MEMORY;
		goto out;
	}
	for (unsigned i = 0; i < n; i++) {
		bool fresh;
		// An unset field thus ranks with an empty one, before every other value.
		const char *v = values[i] ? values[i] : "";
		ranks[i] = set_add(&set, v, &fresh);
		if (fresh)
			distinct[ranks[i]] = v;
	}
	{
		// The values b, null, b, a were numbered 0, 1, 0, 2 as they came; sorting the numbers by
		// text gives 1, 2, 0, and the ranks become 2, 0, 2, 1.
		unsigned count = set.count, passes = 0;
		for (unsigned i = 0; i < count; i++)
			numbers[i] = i;
		merge_sort(numbers, spare, count, [&](unsigned a, unsigned b) {
			return text_order(distinct[a], distinct[b]) < 0;
		});
		for (unsigned w = 1; w < count; w *= 2)
			passes++;
		// The same count of passes as in merge_sort tells which array holds the result.
		const unsigned *sorted = passes % 2 ? spare : numbers;
		for (unsigned i = 0; i < count; i++)
			rank_of[sorted[i]] = i;
		for (unsigned i = 0; i < n; i++)
			ranks[i] = rank_of[ranks[i]];
	}
out:
	set_free(&set);
	port_free(distinct);
	port_free(numbers);
	port_free(spare);
	port_free(rank_of);
	return result;
}

}

int core_entries_sort(const core_entry_key *keys, unsigned n, unsigned *order)
{
	if (n == 0)
		return 0;
	const char **values = static_cast<const char **>(port_alloc(n * sizeof(char *)));
	unsigned *sort_rank = static_cast<unsigned *>(port_alloc(n * sizeof(unsigned)));
	unsigned *machine_rank = static_cast<unsigned *>(port_alloc(n * sizeof(unsigned)));
	// The second half is the scratch space of the merge sort.
	auto *items = static_cast<sort_item *>(port_alloc(2 * size_t(n) * sizeof(sort_item)));
	size_t arena_size = 0;
	// The 3 is for the terminators of version, id and file. The version is counted even for an
	// entry that will not copy it, so the arena may be larger than needed but not smaller.
	for (unsigned i = 0; i < n; i++)
		arena_size += (keys[i].version ? strlen(keys[i].version) : 0) + keys[i].id_length + strlen(keys[i].file) + 3;
	char *arena = static_cast<char *>(port_alloc(arena_size));
	int result = 0;
	if (!values || !sort_rank || !machine_rank || !items || !arena) {
		result = ERR_OUT_OF_MEMORY;
		goto out;
	}
	for (unsigned i = 0; i < n; i++)
		values[i] = keys[i].sort_key;
	if ((result = rank_values(values, n, sort_rank)))
		goto out;
	for (unsigned i = 0; i < n; i++)
		values[i] = keys[i].machine_id;
	if ((result = rank_values(values, n, machine_rank)))
		goto out;
	{
		char *at = arena;
		auto copy = [&](const char *s, size_t length) {
			const char *start = at;
			memcpy(at, s, length);
			at[length] = '\0';
			at += length + 1;
			return start;
		};
		for (unsigned i = 0; i < n; i++) {
			const core_entry_key &k = keys[i];
			bool keyed = k.sort_key && *k.sort_key;
			// Bit 63 puts bad entries last and bit 62 puts those without a sort-key after those
			// with one. Below them the sort-key's rank starts at bit 31, over the machine-id's
			// rank, so one integer comparison settles all four: ranks 2 and 1 give 2 * 2^31 + 1.
			uint64_t group = uint64_t(k.bad) << 63 | uint64_t(!keyed) << 62;
			if (keyed)
				group |= uint64_t(sort_rank[i]) << 31 | machine_rank[i];
			size_t version_length = keyed && k.version ? strlen(k.version) : 0;
			const char *version = keyed ? copy(k.version ? k.version : "", version_length) : nullptr;
			items[i] = sort_item{group, version, copy(k.id, k.id_length), copy(k.file, strlen(k.file)),
					     uint32_t(version_length), uint32_t(k.id_length), i};
		}
	}
	{
		unsigned passes = 0;
		for (unsigned w = 1; w < n; w *= 2)
			passes++;
		merge_sort(items, items + n, n, [](const sort_item &a, const sort_item &b) {
			return item_order(a, b) < 0;
		});
		const sort_item *sorted = passes % 2 ? items + n : items;
		for (unsigned i = 0; i < n; i++)
			order[i] = sorted[i].index;
	}
out:
	port_free(values);
	port_free(sort_rank);
	port_free(machine_rank);
	port_free(items);
	port_free(arena);
	return result;
}

int core_entries_first(const char *const *ids, unsigned n, unsigned *first)
{
	string_set set;
	if (!set_init(&set, n)) {
		set_free(&set);
		return ERR_OUT_OF_MEMORY;
	}
	/* The set numbers ids as they come, so number k is first seen at at[k]. */
	auto *at = static_cast<unsigned *>(port_alloc((size_t(n) + 1) * sizeof(unsigned)));
	if (!at) {
		set_free(&set);
		return ERR_OUT_OF_MEMORY;
	}
	// The ids a, b, a get the numbers 0, 1, 0, and first becomes 0, 1, 0.
	for (unsigned i = 0; i < n; i++) {
		bool fresh;
		unsigned number = set_add(&set, ids[i], &fresh);
		if (fresh)
			at[number] = i;
		first[i] = at[number];
	}
	port_free(at);
	set_free(&set);
	return 0;
}
