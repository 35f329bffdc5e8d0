// SPDX-License-Identifier: MIT
/*
 * An open-addressing table of records, for lookups that must not grow with
 * the number of records: finding, adding and removing take constant time on
 * average. The table holds pointers with their hashes; each user hashes its
 * own records (a name, an address) and says when one matches a key, which
 * is asked only of a record whose hash is the key's. Memory from port_alloc;
 * an empty table is all zeros.
 */
#ifndef HOST_CORE_INDEX_H
#define HOST_CORE_INDEX_H

#include "host/core/core.h"

struct core_index_slot {
	uint64_t hash;
	void *record;		/* null: free */
};

struct core_index {
	core_index_slot *slots;
	size_t capacity;	/* 0 or a power of two, at least twice count */
	size_t count;
};

typedef bool (*core_index_match)(const void *record, const void *key);

/* The record that matches key, of those whose hash is hash; null: none. */
void *core_index_find(const core_index *index, uint64_t hash, core_index_match match,
		      const void *key);
/* Adds a record that is not in the table yet: 0, or ERR_OUT_OF_MEMORY (no
 * error raised) with the table as it was. */
int core_index_add(core_index *index, void *record, uint64_t hash);
/* Removes that very record, added with that hash; harmless when it is not
 * there. */
void core_index_remove(core_index *index, const void *record, uint64_t hash);
/* Gives back the slots, not the records. */
void core_index_free(core_index *index);

uint64_t core_hash_bytes(const void *bytes, size_t length);
uint64_t core_hash_address(const void *address);

#endif
