// SPDX-License-Identifier: MIT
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

void place(core_index *index, void *record, uint64_t hash)
{
	size_t at = home(index, hash);
	while (index->slots[at].record)
		at = (at + 1) & (index->capacity - 1);
	index->slots[at] = core_index_slot{hash, record};
}

int grow(core_index *index)
{
	size_t capacity = index->capacity ? index->capacity * 2 : FIRST_CAPACITY;
	size_t bytes;
	if (capacity < index->capacity ||
	    __builtin_mul_overflow(capacity, sizeof(core_index_slot), &bytes))
		return ERR_OUT_OF_MEMORY;
	auto *slots = static_cast<core_index_slot *>(port_alloc(bytes));
	if (!slots)
		return ERR_OUT_OF_MEMORY;
	memset(slots, 0, bytes);
	core_index old = *index;
	index->slots = slots;
	index->capacity = capacity;
	for (size_t i = 0; i < old.capacity; i++)
		if (old.slots[i].record)
			place(index, old.slots[i].record, old.slots[i].hash);
	port_free(old.slots);
	return 0;
}

}

void *core_index_find(const core_index *index, uint64_t hash, core_index_match match,
		      const void *key)
{
	if (!index->count)
		return nullptr;
	for (size_t at = home(index, hash); index->slots[at].record;
	     at = (at + 1) & (index->capacity - 1)) {
		const core_index_slot &slot = index->slots[at];
		if (slot.hash == hash && match(slot.record, key))
			return slot.record;
	}
	return nullptr;
}

int core_index_add(core_index *index, void *record, uint64_t hash)
{
	if ((index->count + 1) * 2 > index->capacity && grow(index))
		return ERR_OUT_OF_MEMORY;
	place(index, record, hash);
	index->count++;
	return 0;
}

void core_index_remove(core_index *index, const void *record, uint64_t hash)
{
	if (!index->count)
		return;
	size_t mask = index->capacity - 1;
	size_t hole = home(index, hash);
	while (index->slots[hole].record && index->slots[hole].record != record)
		hole = (hole + 1) & mask;
	if (!index->slots[hole].record)
		return;
	index->slots[hole] = core_index_slot{};
	index->count--;
	/* A record after the hole moves into it unless its home lies between
	 * the two, cyclically: it would no longer be found from there. */
	for (size_t at = (hole + 1) & mask; index->slots[at].record; at = (at + 1) & mask) {
		size_t own = home(index, index->slots[at].hash);
		bool stays = hole < at ? (own > hole && own <= at) : (own > hole || own <= at);
		if (stays)
			continue;
		index->slots[hole] = index->slots[at];
		index->slots[at] = core_index_slot{};
		hole = at;
	}
}

void core_index_free(core_index *index)
{
	port_free(index->slots);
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
