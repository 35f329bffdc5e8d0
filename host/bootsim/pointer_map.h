// SPDX-License-Identifier: MIT
/*
 * A map from non-null pointers, for the records every host operation looks
 * up (live memory blocks, open files): one array probed linearly from a
 * hash of the key's MiB and its place in it, at most half full, so a look-up touches one place
 * where a node-based map chases a bucket and a node. The subset of
 * std::unordered_map's interface the host uses; erasing moves later entries
 * back, so no marks of erased entries pile up.
 */
#ifndef HOST_BOOTSIM_POINTER_MAP_H
#define HOST_BOOTSIM_POINTER_MAP_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace bootsim::sim {

/* A big table is mapped with its pages faulted in by one call, not one
 * page fault at a time as it is filled. */
template <class T>
struct populated_allocator {
	using value_type = T;
	static constexpr size_t MAPPED_FROM = 64 << 10;

	populated_allocator() = default;
	template <class U>
	populated_allocator(const populated_allocator<U> &) {}

	T *allocate(size_t n)
	{
		size_t bytes = n * sizeof(T);
		if (bytes < MAPPED_FROM)
			return static_cast<T *>(::operator new(bytes));
		void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
			       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
		if (p == MAP_FAILED)
			throw std::bad_alloc();
		return static_cast<T *>(p);
	}
	void deallocate(T *p, size_t n)
	{
		size_t bytes = n * sizeof(T);
		if (bytes < MAPPED_FROM)
			::operator delete(p);
		else
			munmap(p, bytes);
	}
	template <class U>
	bool operator==(const populated_allocator<U> &) const { return true; }
};

template <class K, class V>
class pointer_map {
public:
	using value_type = std::pair<K, V>;

	template <class M, class T>
	class basic_iterator {
	public:
		basic_iterator(M *map, size_t at) : map_(map), at_(at) { skip(); }
		T &operator*() const { return map_->slots_[at_]; }
		T *operator->() const { return &map_->slots_[at_]; }
		basic_iterator &operator++()
		{
			at_++;
			skip();
			return *this;
		}
		bool operator==(const basic_iterator &other) const { return at_ == other.at_; }

	private:
		friend class pointer_map;
		void skip()
		{
			while (at_ < map_->slots_.size() && !map_->slots_[at_].first)
				at_++;
		}
		M *map_;
		size_t at_;
	};
	using iterator = basic_iterator<pointer_map, value_type>;
	using const_iterator = basic_iterator<const pointer_map, const value_type>;

	iterator begin() { return iterator(this, 0); }
	iterator end() { return iterator(this, slots_.size()); }
	const_iterator begin() const { return const_iterator(this, 0); }
	const_iterator end() const { return const_iterator(this, slots_.size()); }
	size_t size() const { return used_; }

	iterator find(K key) { return iterator(this, place(key)); }
	const_iterator find(K key) const { return const_iterator(this, place(key)); }
	size_t count(K key) const { return place(key) != slots_.size(); }

	std::pair<iterator, bool> emplace(K key, V value)
	{
		size_t at = place(key);
		if (at != slots_.size())
			return {iterator(this, at), false};
		if (2 * (used_ + 1) > slots_.size())
			grow();
		at = home(key);
		while (slots_[at].first)
			at = (at + 1) & mask();
		slots_[at] = value_type(key, std::move(value));
		used_++;
		return {iterator(this, at), true};
	}

	V &operator[](K key) { return emplace(key, V()).first->second; }

	void erase(iterator it)
	{
		size_t hole = it.at_;
		slots_[hole] = value_type();
		used_--;
		/* Each later entry of the run moves into the hole unless its home
		 * lies cyclically after the hole and at or before its place. */
		for (size_t at = (hole + 1) & mask(); slots_[at].first; at = (at + 1) & mask()) {
			size_t want = home(slots_[at].first);
			bool stays = hole <= at ? hole < want && want <= at : hole < want || want <= at;
			if (stays)
				continue;
			slots_[hole] = std::move(slots_[at]);
			slots_[at] = value_type();
			hole = at;
		}
	}

	void clear()
	{
		slots_.clear();
		used_ = 0;
	}

private:
	size_t mask() const { return slots_.size() - 1; }

	/* In address order within each MiB, from a place hashed from the MiB:
	 * blocks allocated one after another are looked up from neighbouring
	 * slots, not from anywhere in the table. Heap blocks are at least 32
	 * bytes apart, so neighbours do not share a slot. */
	size_t home(K key) const
	{
		uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(key));
		uint64_t region = ((address >> 20) * 0x9e3779b97f4a7c15ULL) >> 32;
		return size_t(region + (address >> 4)) & mask();
	}

	/* The slot holding key, or slots_.size(). */
	size_t place(K key) const
	{
		if (!key || slots_.empty())
			return slots_.size();
		for (size_t at = home(key); slots_[at].first; at = (at + 1) & mask())
			if (slots_[at].first == key)
				return at;
		return slots_.size();
	}

	void grow()
	{
		slot_vector old(slots_.empty() ? 64 : 2 * slots_.size());
		old.swap(slots_);
		for (value_type &entry : old) {
			if (!entry.first)
				continue;
			size_t at = home(entry.first);
			while (slots_[at].first)
				at = (at + 1) & mask();
			slots_[at] = std::move(entry);
		}
	}

	using slot_vector = std::vector<value_type, populated_allocator<value_type>>;
	slot_vector slots_;
	size_t used_ = 0;
};

}

#endif
