/* The open-addressing table: linear probing, at most half full, and
 * removal by shifting the records after a hole back into it, so that no
 * tombstones slow the lookups that follow. */
#include "host/core/index.h"

#include "host/core/internal.h"

namespace {

constexpr size_t FIRST_CAPACITY = 16;

size_t home(const core_index *index, uint64_t hash)
{
	return size_t(hash) & (index->capacity - 1);
}

void place(core_index *index, void *record, core_index_hash hash)
{
	size_t at = home(index, hash(record));
	while (index->slots[at])
		at = (at + 1) & (index->capacity - 1);
	index->slots[at] = record;
}

int grow(core_index *index, core_index_hash hash)
{
	size_t capacity = index->capacity ? index->capacity * 2 : FIRST_CAPACITY;
	size_t bytes;
	if (capacity < index->capacity || __builtin_mul_overflow(capacity, sizeof(void *), &bytes))
		return ERR_OUT_OF_MEMORY;
	void **slots = static_cast<void **>(core_alloc(bytes));
	if (!slots)
		return ERR_OUT_OF_MEMORY;
	memset(slots, 0, bytes);
	core_index old = *index;
	index->slots = slots;
	index->capacity = capacity;
	for (size_t i = 0; i < old.capacity; i++)
		if (old.slots[i])
			place(index, old.slots[i], hash);
	core_free(old.slots);
	return 0;
}

}

void *core_index_find(const core_index *index, uint64_t hash, core_index_match match,
		      const void *key)
{
	if (!index->count)
		return nullptr;
	for (size_t at = home(index, hash); index->slots[at]; at = (at + 1) & (index->capacity - 1))
		if (match(index->slots[at], key))
			return index->slots[at];
	return nullptr;
}

int core_index_add(core_index *index, void *record, core_index_hash hash)
{
	if ((index->count + 1) * 2 > index->capacity && grow(index, hash))
		return ERR_OUT_OF_MEMORY;
	place(index, record, hash);
	index->count++;
	return 0;
}

void core_index_remove(core_index *index, const void *record, core_index_hash hash)
{
	if (!index->count)
		return;
	size_t mask = index->capacity - 1;
	size_t hole = home(index, hash(record));
	while (index->slots[hole] && index->slots[hole] != record)
		hole = (hole + 1) & mask;
	if (!index->slots[hole])
		return;
	index->slots[hole] = nullptr;
	index->count--;
	/* A record after the hole moves into it unless its home lies between
	 * the two, cyclically: it would no longer be found from there. */
	for (size_t at = (hole + 1) & mask; index->slots[at]; at = (at + 1) & mask) {
		size_t own = home(index, hash(index->slots[at]));
		bool stays = hole < at ? (own > hole && own <= at) : (own > hole || own <= at);
		if (stays)
			continue;
		index->slots[hole] = index->slots[at];
		index->slots[at] = nullptr;
		hole = at;
	}
}

void core_index_free(core_index *index)
{
	core_free(index->slots);
	*index = core_index{};
}

/* The finalizer of MurmurHash3: every bit of x counts in the low bits that
 * pick a slot, as records from an allocator share theirs. */
static uint64_t mix(uint64_t x)
{
	x ^= x >> 33;
	x *= 0xff51afd7ed558ccdULL;
	x ^= x >> 33;
	x *= 0xc4ceb9fe1a85ec53ULL;
	x ^= x >> 33;
	return x;
}

/* FNV-1a, mixed. */
uint64_t core_hash_bytes(const void *bytes, size_t length)
{
	const uint8_t *at = static_cast<const uint8_t *>(bytes);
	uint64_t hash = 0xcbf29ce484222325ULL;
	for (size_t i = 0; i < length; i++)
		hash = (hash ^ at[i]) * 0x100000001b3ULL;
	return mix(hash);
}

uint64_t core_hash_address(const void *address)
{
	return mix(uint64_t(uintptr_t(address)));
}
