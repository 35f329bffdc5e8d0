// SPDX-License-Identifier: MIT
/*
 * Initrd assembly: the "initrd" arguments become one memory image in two
 * passes that agree to the byte. initrd_plan opens every file and measures
 * the image; initrd_assemble writes it. Runs of newc:NAME:FILE arguments are
 * wrapped into generated cpio newc archives.
 */
#ifndef LOADER_LINUX_INITRD_H
#define LOADER_LINUX_INITRD_H

#include "host/host.h"
#include "loader/status.h"

#define INITRD_SOURCE "loader/linux"
#define INITRD_DEBUG "linux"

/* A debug line of the initrd assembly, with its source, line and condition. */
#define initrd_debug(...) debug_print(INITRD_SOURCE, __LINE__, INITRD_DEBUG, __VA_ARGS__)

#define NEWC_MAGIC "070701"
#define NEWC_HEADER_SIZE 110
#define NEWC_MODE_FILE 0100777
#define NEWC_MODE_DIR 040777
#define NEWC_TRAILER_NAME "TRAILER!!!"
#define NEWC_TRAILER_NAME_LEN 10
#define NEWC_TRAILER_SIZE 124
/* The filesize field has eight hex digits. */
#define NEWC_FILE_SIZE_LIMIT (1ULL << 32)

/* One directory already written in the current newc run. */
struct dir_node {
	char *name;		/* one path component, no '/' */
	dir_node *next;		/* sibling under the same parent */
	dir_node *child;	/* first directory beneath this one */
	/* For the run's index: */
	size_t length;		/* of name */
	dir_node *parent;	/* null at the top */
	uint64_t hash;		/* of parent and name, its place in the index */
};

/* The directories of one newc run: the tree, and every node by hash. */
struct dir_run {
	dir_node *head;		/* the directories at the top */
	dir_node **index;	/* open addressing, at most half full */
	uint64_t slots;		/* a power of two, or 0 */
	uint64_t count;
};

struct initrd_component {
	host_file *file;
	char *newc_name;	/* null for a plain component */
	uint64_t file_size;
};

struct initrd_plan_record {
	int32_t component_count;	/* slots whose file is open */
	initrd_component *components;
	uint64_t total_size;
};

/* newc entries */
void hex8_field(char *destination, uint32_t value);
uint64_t newc_entry_size(uint64_t name_length);
char *newc_write_header(char *destination, const char *name, size_t name_length, uint32_t mode,
			uint64_t file_size);

/* Parent directories of one newc run */
void dir_run_free(dir_run *run);
int archive_add_parents(const char *name, dir_run *run, char *destination, uint64_t *count);

/* The two passes */
int initrd_plan(int argc, char **argv, initrd_plan_record *plan);
uint64_t initrd_get_size(const initrd_plan_record *plan);
void initrd_release(initrd_plan_record *plan);
int initrd_assemble(initrd_plan_record *plan, char **argv, void *target);

/* Byte counts never wrap: every sum goes through this test. */
static inline int size_add(uint64_t *total, uint64_t amount)
{
	if (__builtin_add_overflow(*total, amount, total))
		return error_raise(ERR_OUT_OF_RANGE, "overflow is detected");
	return 0;
}

static inline int size_align4(uint64_t *total)
{
	return size_add(total, (0 - *total) & 3);
}

#endif
