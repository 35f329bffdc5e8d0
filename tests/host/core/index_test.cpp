// SPDX-License-Identifier: MIT
/* The open-addressing table against std::map, with hashes chosen to collide
 * and to wrap around the end of the table, and a growth that fails. */
#include <map>
#include <random>

#include "host/core/index.h"
#include "tests/host/core/test_host.h"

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

/* Random adds, removals and lookups, checked against the map: a few keys
 * whose hashes share the last four home slots of any table (runs of
 * collisions that wrap past its end), checked whole after every step, and
 * thousands of spread ones. */
TEST_F(index_table, finds_what_was_added_and_not_what_was_removed)
{
	for (bool collide : {true, false}) {
		std::mt19937 random(7);
		std::map<unsigned, record> model;
		std::vector<record> pool(collide ? 64 : 4000);
		for (unsigned k = 0; k < pool.size(); k++) {
			uint64_t high = uint64_t(random()) << 32;
			pool[k] = record{k, high | (collide ? 0xffffffffu - random() % 4 : random())};
		}
		auto check = [&](unsigned k) {
			return core_index_find(&table, pool[k].hash, key_match, &k) ==
			       (model.count(k) ? &pool[k] : nullptr);
		};
		for (int step = 0; step < 30000; step++) {
			unsigned k = random() % pool.size();
			record *r = &pool[k];
			switch (random() % 3) {
			case 0:
				if (!model.count(k)) {
					ASSERT_EQ(core_index_add(&table, r, r->hash), 0);
					model[k] = *r;
				}
				break;
			case 1:
				core_index_remove(&table, r, r->hash);
				model.erase(k);
				break;
			}
			ASSERT_EQ(table.count, model.size());
			ASSERT_GE(table.capacity, 2 * table.count);
			ASSERT_TRUE(check(k)) << "step " << step;
			if (collide || step % 1000 == 0) {
				for (unsigned other = 0; other < pool.size(); other++)
					ASSERT_TRUE(check(other)) << "step " << step << ", key " << other;
			}
		}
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
