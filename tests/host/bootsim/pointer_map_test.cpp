// SPDX-License-Identifier: MIT
/* The host's pointer map against std::unordered_map as the model: random
 * inserts, look-ups and erases over keys that crowd a few homes, so that runs
 * wrap around the end of the array and erasing must move entries back. */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>

#include "host/bootsim/pointer_map.h"

namespace {

using bootsim::sim::pointer_map;

TEST(pointer_map, agrees_with_a_model_through_random_inserts_and_erases)
{
	/* Keys 16 bytes apart out of one array: the hash spreads them, and
	 * the few slots of a small map make long runs. */
	static char arena[16 * 4096];
	std::mt19937 random(11);
	for (size_t keys : {size_t(5), size_t(40), size_t(4096)}) {
		pointer_map<void *, size_t> map;
		std::unordered_map<void *, size_t> model;
		std::uniform_int_distribution<size_t> pick(0, keys - 1);
		for (int step = 0; step < 40000; step++) {
			void *key = arena + 16 * pick(random);
			switch (random() % 3) {
			case 0:
				map[key] = size_t(step);
				model[key] = size_t(step);
				break;
			case 1: {
				auto it = map.find(key);
				ASSERT_EQ(it == map.end(), !model.count(key)) << "step " << step;
				if (it != map.end()) {
					EXPECT_EQ(it->second, model[key]);
					map.erase(it);
					model.erase(key);
				}
				break;
			}
			default:
				ASSERT_EQ(map.count(key), model.count(key)) << "step " << step;
			}
			ASSERT_EQ(map.size(), model.size());
		}
		/* Every key still in the model is found with its value, and the
		 * iteration gives each entry once. */
		size_t seen = 0;
		for (const auto &[key, value] : map) {
			ASSERT_TRUE(model.count(key));
			EXPECT_EQ(value, model[key]);
			seen++;
		}
		EXPECT_EQ(seen, model.size());
		for (const auto &[key, value] : model)
			EXPECT_EQ(map.find(key)->second, value);
	}
}

TEST(pointer_map, refuses_null_and_keeps_the_first_value_of_an_emplace)
{
	pointer_map<const int *, int> map;
	int a = 0, b = 0;
	EXPECT_EQ(map.count(nullptr), 0u);
	EXPECT_TRUE(map.emplace(&a, 1).second);
	EXPECT_FALSE(map.emplace(&a, 2).second);
	EXPECT_EQ(map.find(&a)->second, 1);
	EXPECT_EQ(map.find(&b), map.end());
	EXPECT_EQ(map.find(nullptr), map.end());
	map.clear();
	EXPECT_EQ(map.size(), 0u);
	EXPECT_EQ(map.find(&a), map.end());
	EXPECT_EQ(map.begin(), map.end());
}

}
