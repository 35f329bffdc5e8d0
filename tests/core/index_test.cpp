/* The open-addressing table against std::map, with hashes chosen to collide
 * and to wrap around the end of the table, and a growth that fails. */
#include <map>
#include <random>

#include "host/core/index.h"
#include "tests/core/test_host.h"

namespace {

using core_test::core;
using core_test::host;

struct record {
	unsigned key;
	uint64_t hash;
};

bool key_match(const void *r, const void *key)
{
	return static_cast<const record *>(r)->key == *static_cast<const unsigned *>(key);
}

class index_table : public core {
protected:
	void TearDown() override
	{
		core_index_free(&table);
		core::TearDown();
	}
	core_index table{};
};

/* Random adds, removals and lookups, each checked against the map: keys
 * whose hashes share a few home slots (runs of collisions that cross the
 * table's end) as well as spread ones. */
TEST_F(index_table, finds_what_was_added_and_not_what_was_removed)
{
	for (uint64_t spread : {uint64_t(4), uint64_t(1) << 40}) {
		std::mt19937 random(7);
		std::map<unsigned, record> model;
		std::vector<record> pool(4000);
		for (unsigned k = 0; k < pool.size(); k++) {
			/* Home slots 13..16 of a table of 16 and up: runs wrap past its end. */
			uint64_t hash = spread == 4 ? 13 + random() % 4 + (uint64_t(random()) << 32)
						    : (uint64_t(random()) << 32 | random());
			pool[k] = record{k, hash};
		}
		for (int step = 0; step < 30000; step++) {
			unsigned k = random() % pool.size();
			record *r = &pool[k];
			bool present = model.count(k);
			switch (random() % 3) {
			case 0:
				if (!present) {
					ASSERT_EQ(core_index_add(&table, r, r->hash), 0);
					model[k] = *r;
				}
				break;
			case 1:
				core_index_remove(&table, r, r->hash);
				model.erase(k);
				break;
			}
			void *found = core_index_find(&table, r->hash, key_match, &k);
			ASSERT_EQ(found, model.count(k) ? r : nullptr) << "step " << step;
			ASSERT_EQ(table.count, model.size());
			ASSERT_GE(table.capacity, 2 * table.count);
		}
		/* Every record left is found, none removed is. */
		for (unsigned k = 0; k < pool.size(); k++)
			ASSERT_EQ(core_index_find(&table, pool[k].hash, key_match, &k),
				  model.count(k) ? &pool[k] : nullptr)
				<< k;
		core_index_free(&table);
		EXPECT_EQ(table.count, 0u);
	}
}

TEST_F(index_table, a_growth_that_fails_leaves_the_table_as_it_was)
{
	std::vector<record> pool(8);
	for (unsigned k = 0; k < pool.size(); k++) {
		pool[k] = record{k, core_hash_bytes(&k, sizeof(k))};
		ASSERT_EQ(core_index_add(&table, &pool[k], pool[k].hash), 0);
	}
	ASSERT_EQ(table.capacity, 16u);
	record extra{99, core_hash_bytes("x", 1)};
	host().alloc_fail_from = host().allocs + 1;
	EXPECT_EQ(core_index_add(&table, &extra, extra.hash), ERR_OUT_OF_MEMORY);
	host().alloc_fail_from = 0;
	EXPECT_EQ(table.count, 8u);
	for (unsigned k = 0; k < pool.size(); k++)
		EXPECT_EQ(core_index_find(&table, pool[k].hash, key_match, &k), &pool[k]);
	unsigned key = 99;
	EXPECT_EQ(core_index_find(&table, extra.hash, key_match, &key), nullptr);
	/* Removing what is not there changes nothing. */
	core_index_remove(&table, &extra, extra.hash);
	EXPECT_EQ(table.count, 8u);
}

}
