/*
 * zolv_access.h: the C interface of the Zolv access library (libzolv-access.so.0).
 *
 * Through it a program opens a resource (named by an identifier such as
 * "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}", the built-in simulated target) after loading the
 * symbols file of the project behind it, and reads and writes the project's variables by name,
 * every value travelling as text. It is the library's C++ interface (library_interface/
 * AccessLibrary.h) for C and for every language that calls C (ctypes, cffi, C#, Go, Rust), with
 * the same operations, the same error codes and the same error texts.
 *
 *     zal_library* lib = NULL;
 *     char value[64];
 *     if (zal_create(&lib) == ZAL_OK &&
 *         zal_load_symbols(lib, "TEST_ZOLVACCESSLIBRARY01.SYM") == ZAL_OK &&
 *         zal_open(lib, "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}") == ZAL_OK &&
 *         zal_read_item(lib, "Pieces[3]", value, sizeof value, NULL) == ZAL_OK) {
 *         printf("Pieces[3] = %s\n", value);
 *     }
 *     zal_destroy(lib);
 *
 * Rules that hold for every function:
 *
 * Handles. A zal_library is an opaque handle, made by zal_create and released by zal_destroy. A
 * NULL handle is refused with ZAL_BAD_ARGUMENT. A handle used after zal_destroy cannot be
 * detected (the library keeps no list of its handles, as it keeps no global state): set your
 * pointer to NULL when you destroy it.
 *
 * Threads. One handle is used by one thread at a time: calls on the same handle from two threads
 * at once must be serialised by the caller. Different handles are independent and may be used from
 * different threads at the same time. A read plan counts as its handle: the handle and its plans
 * are used by one thread at a time. The functions that take no handle (zal_version,
 * zal_error_name, zal_checksum_name, zal_type_name) may be called from any thread at any time.
 *
 * Results. Every function that can fail returns an int32_t error code: ZAL_OK (0) on success, else
 * one of the codes below, which are the library's own codes (zal::access::Error) plus three of this
 * interface (ZAL_BAD_ARGUMENT, ZAL_BAD_ITEM, ZAL_BUFFER_TOO_SMALL). No function raises a signal,
 * throws or aborts on bad input, and none writes to stdout or stderr.
 *
 * Last error text. After a call that failed, zal_last_error_text gives the text that says what
 * failed and why, e.g. "ReadArrayElement Pieces[9]: index 9 out of bounds 1..8". A successful call
 * clears it. zal_is_open, zal_checksum, zal_read_many_requests and zal_last_error_text itself
 * leave it as it is. A failing call changes nothing else: no value is written, the open state and
 * the loaded symbols stay.
 *
 * Texts in. Every text argument is a NUL-terminated UTF-8 string. A NULL pointer or a text that is
 * not well-formed UTF-8 is refused with ZAL_BAD_ARGUMENT before anything is done.
 *
 * Texts out: one rule for every output. An output goes into a buffer of the caller, `buffer` of
 * `size` bytes, as snprintf writes it:
 *   - `*length` (when `length` is not NULL) receives the output's length in bytes, without the
 *     terminating NUL, whether it fits or not;
 *   - when it fits (length < size) the buffer receives the output and a NUL;
 *   - when it does not fit the function returns ZAL_BUFFER_TOO_SMALL and the buffer (when size > 0)
 *     receives as many whole UTF-8 characters as fit, then a NUL; call again with a buffer of at
 *     least *length + 1 bytes. A read that returns ZAL_BUFFER_TOO_SMALL has read: the value read
 *     again may be newer;
 *   - `buffer` may be NULL when `size` is 0 (to ask for the length only);
 *   - on any other failure the buffer and *length are left as they were.
 * A range's output is its elements' texts in order, each followed by a NUL byte, the last one's NUL
 * being the terminating NUL: "1\0" "2\0" "3\0" for three elements, of length 5.
 * A value that holds no Unicode character (which only the C++ interface can store) comes out with
 * U+FFFD in its place.
 *
 * Items. The zal_*_item functions and zal_read_many_prepare take a variable access in the
 * notation of the command-line tool zolv-access: "Seconds", "Pieces[3]", "Offset[2,1]" (row,
 * column), "Position@2" (the position counted from 1 in storage order), "Pieces[1..8]" (a range,
 * first and last index) and "OS.par01" (a parameter); spaces are allowed inside the brackets and
 * around the item. A text in no such form is refused with ZAL_BAD_ITEM, and the last error text
 * gives the reason, e.g. "item \"Pieces[\": expected index (a whole number) at the end".
 */
#ifndef ZOLV_ACCESS_H
#define ZOLV_ACCESS_H

#include <stddef.h>
#include <stdint.h>

/* The version of this header; zal_version() gives the library's. */
#define ZOLV_ACCESS_VERSION_MAJOR 0
#define ZOLV_ACCESS_VERSION_MINOR 2
#define ZOLV_ACCESS_VERSION_PATCH 0
#define ZOLV_ACCESS_VERSION "0.2.0"

#if defined(__GNUC__) || defined(__clang__)
#define ZAL_API __attribute__((visibility("default")))
#else
#define ZAL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The opaque handle of one library instance, with its own symbols, resources and targets. */
typedef struct zal_library zal_library;

/* Error codes. 1 to 22 are the library's (their meaning in the library's SEMANTICS.md); the codes
 * from 100 on are this interface's own. */
enum {
    ZAL_OK = 0,
    ZAL_NOT_OPEN = 1,               /* a read, write or close while no resource is open */
    ZAL_NO_SYMBOLS = 2,             /* zal_open before any symbols file was loaded */
    ZAL_FILE_NOT_FOUND = 3,         /* the symbols file does not exist, or the name is empty */
    ZAL_FILE_UNREADABLE = 4,        /* a directory, a special file, no permission, an I/O error */
    ZAL_FILE_TOO_LARGE = 5,         /* the symbols file is larger than the library reads */
    ZAL_PARSE_ERROR = 6,            /* the symbols file is not a valid symbols file */
    ZAL_MALFORMED_RESOURCE_ID = 7,  /* not of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} */
    ZAL_UNKNOWN_RESOURCE = 8,       /* no resource of that identifier is known */
    ZAL_ALREADY_OPEN = 9,           /* zal_open while a resource is open */
    ZAL_TARGET_UNAVAILABLE = 10,    /* the resource's target could not be started or reached */
    ZAL_UNKNOWN_NAME = 11,          /* the loaded symbols declare no variable of that name */
    ZAL_WRONG_KIND = 12,            /* e.g. an element access of a scalar */
    ZAL_INDEX_OUT_OF_BOUNDS = 13,   /* an index outside the declared bounds */
    ZAL_BAD_RANGE = 14,             /* a range whose first index lies above its last */
    ZAL_BAD_ARRAY = 15,             /* a range write whose values do not cover the range */
    ZAL_BAD_VALUE = 16,             /* a value text that does not fit the variable's type */
    ZAL_NOT_ON_TARGET = 17,         /* the target does not have the variable the symbols declare */
    ZAL_TYPE_MISMATCH = 18,         /* the target's variable has another type or shape */
    ZAL_OUT_OF_MEMORY = 19,         /* the call ran out of memory; nothing was changed */
    ZAL_INTERNAL = 20,              /* an unexpected failure inside the library */
    ZAL_TARGET_REFUSED = 21,        /* the target answered with a Modbus exception */
    ZAL_READ_ONLY = 22,             /* a write to a variable the target lets clients only read */
    ZAL_BAD_ARGUMENT = 100,         /* a NULL pointer, a text that is not UTF-8, an unknown selector */
    ZAL_BAD_ITEM = 101,             /* an item text in none of the item forms */
    ZAL_BUFFER_TOO_SMALL = 102      /* an output did not fit its buffer (see "Texts out") */
};

/* The library's version, e.g. "0.2.0" (ZOLV_ACCESS_VERSION is the header's). */
ZAL_API const char* zal_version(void);

/* The name of an error code, e.g. "IndexOutOfBounds" for 13, "BadItem" for ZAL_BAD_ITEM,
 * "Success" for 0; "Unknown" for a value that is no code. Never NULL. */
ZAL_API const char* zal_error_name(int32_t code);

/* ---- Instances ---------------------------------------------------------------------------- */

/* Makes a new instance in *library: the built-in resources (the simulated target of the test
 * project) and those of the resource files on the search path: $ZOLV_ACCESS_RESOURCES
 * (colon-separated) when set, else $XDG_CONFIG_HOME/zolv-access/resources.toml (default
 * ~/.config/...), zolv-resources.toml in the program's folder, and
 * <each of $XDG_CONFIG_DIRS, default /etc/xdg>/zolv-access/resources.toml.
 * *library is set to NULL on failure (ZAL_BAD_ARGUMENT for a NULL library, ZAL_OUT_OF_MEMORY). */
ZAL_API int32_t zal_create(zal_library** library);

/* As zal_create, reading the `count` resource files `files` (in this order) in place of the search
 * path; count 0 reads none (files may then be NULL). A file that does not exist is skipped, as on
 * the search path. */
ZAL_API int32_t zal_create_with_resource_files(zal_library** library, const char* const* files,
                                               size_t count);

/* Closes the resource if one is open and releases the instance. NULL is ignored. */
ZAL_API void zal_destroy(zal_library* library);

/* ---- Symbols and resources ---------------------------------------------------------------- */

/* Loads the symbols file that names the variables of the project behind a resource. A relative
 * name is relative to the working folder. On failure the symbols loaded before stay. */
ZAL_API int32_t zal_load_symbols(zal_library* library, const char* file_name);

/* Opens the resource of that identifier; symbols must have been loaded. */
ZAL_API int32_t zal_open(zal_library* library, const char* resource_id);

/* Closes the open resource; ZAL_NOT_OPEN when none is open. */
ZAL_API int32_t zal_close(zal_library* library);

/* 1 while a resource is open, 0 otherwise (and for NULL). */
ZAL_API int zal_is_open(zal_library* library);

/* The eight checksums, by selector. */
enum {
    ZAL_PROJECT_CHECKSUM_CODE = 0,
    ZAL_PROJECT_CHECKSUM_CONFIGURATION = 1,
    ZAL_PROJECT_CHECKSUM_SOURCES = 2,
    ZAL_PROJECT_CHECKSUM_SYMBOLS = 3,
    ZAL_TARGET_CHECKSUM_CODE = 4,
    ZAL_TARGET_CHECKSUM_CONFIGURATION = 5,
    ZAL_TARGET_CHECKSUM_SOURCES = 6,
    ZAL_TARGET_CHECKSUM_SYMBOLS = 7,
    ZAL_CHECKSUM_COUNT = 8
};

/* One checksum into *value: the loaded symbols' (project) or the open target's (target), a 32-bit
 * value as a signed number; 0 for all eight while nothing is open. ZAL_BAD_ARGUMENT for a
 * selector outside 0..7. */
ZAL_API int32_t zal_checksum(zal_library* library, int32_t which, int32_t* value);

/* The checksum's name as the C++ interface calls it, e.g. "ProjectChecksumCode" for
 * ZAL_PROJECT_CHECKSUM_CODE; NULL for a selector outside 0..7. */
ZAL_API const char* zal_checksum_name(int32_t which);

/* The text that describes the failure of the call made just before on this handle; empty after a
 * success. For a NULL handle ZAL_BAD_ARGUMENT. */
ZAL_API int32_t zal_last_error_text(zal_library* library, char* buffer, size_t size,
                                    size_t* length);

/* ---- Reads: the value as text into the caller's buffer (see "Texts out") ------------------ */

/* A single value declared with VAR. */
ZAL_API int32_t zal_read_variable(zal_library* library, const char* name, char* buffer,
                                  size_t size, size_t* length);
/* Element `index` of a one-dimensional array, by its declared index. */
ZAL_API int32_t zal_read_array_element(zal_library* library, const char* name, int32_t index,
                                       char* buffer, size_t size, size_t* length);
/* The element at `position` of a one- or two-dimensional array, counted from 1 in storage order
 * (row by row). */
ZAL_API int32_t zal_read_indexed_element(zal_library* library, const char* name, int32_t position,
                                         char* buffer, size_t size, size_t* length);
/* Element [first, second] of a two-dimensional array; the first index is the row. */
ZAL_API int32_t zal_read_matrix_element(zal_library* library, const char* name, int32_t first,
                                        int32_t second, char* buffer, size_t size,
                                        size_t* length);
/* The parameter owner.parameter declared with PARAM. */
ZAL_API int32_t zal_read_parameter(zal_library* library, const char* owner, const char* parameter,
                                   char* buffer, size_t size, size_t* length);
/* Elements `first` to `last` (the last index, not a count) of a one-dimensional array, their texts
 * each followed by a NUL (see "Texts out"). */
ZAL_API int32_t zal_read_array_range(zal_library* library, const char* name, int32_t first,
                                     int32_t last, char* buffer, size_t size, size_t* length);

/* ---- Writes: the same inputs as the matching read, then the value text -------------------- */

ZAL_API int32_t zal_write_variable(zal_library* library, const char* name, const char* value);
ZAL_API int32_t zal_write_array_element(zal_library* library, const char* name, int32_t index,
                                        const char* value);
ZAL_API int32_t zal_write_indexed_element(zal_library* library, const char* name,
                                          int32_t position, const char* value);
ZAL_API int32_t zal_write_matrix_element(zal_library* library, const char* name, int32_t first,
                                         int32_t second, const char* value);
ZAL_API int32_t zal_write_parameter(zal_library* library, const char* owner,
                                    const char* parameter, const char* value);
/* Elements `first` to `last` from values[0] to values[count - 1]: values[i] is element first + i.
 * Every value is checked before anything is written; fewer values than elements is ZAL_BAD_ARRAY,
 * more are ignored. values may be NULL when count is 0. */
ZAL_API int32_t zal_write_array_range(zal_library* library, const char* name, int32_t first,
                                      int32_t last, const char* const* values, size_t count);

/* ---- Items: the same calls, named in the tool's notation (see "Items") -------------------- */

/* Reads the item with the one call it names ("Pieces[1..8]": the range read). */
ZAL_API int32_t zal_read_item(zal_library* library, const char* item, char* buffer, size_t size,
                              size_t* length);

/* Writes the item with the one call it names: `count` must be 1 for an element item (else
 * ZAL_BAD_ARGUMENT); for a range item values[i] is element first + i, as zal_write_array_range
 * takes them. */
ZAL_API int32_t zal_write_item(zal_library* library, const char* item, const char* const* values,
                               size_t count);

/* The element types of the symbols file. */
enum {
    ZAL_TYPE_BOOL = 1,   /* "TRUE" or "FALSE" */
    ZAL_TYPE_INT = 2,    /* signed 16-bit, decimal */
    ZAL_TYPE_DINT = 3,   /* signed 32-bit, decimal */
    ZAL_TYPE_REAL = 4,   /* single precision, the shortest decimal text that reads back */
    ZAL_TYPE_LREAL = 5,  /* double precision, the same */
    ZAL_TYPE_STRING = 6  /* the text as stored */
};

/* What the loaded symbols declare for the item: the type of its variable's elements into *type
 * (ZAL_TYPE_BOOL to ZAL_TYPE_STRING), and into *is_range 1 for a range item, 0 for one element.
 * Either pointer may be NULL. ZAL_BAD_ITEM for no item, ZAL_NO_SYMBOLS before symbols are loaded,
 * ZAL_UNKNOWN_NAME for a name they do not declare. Asks no target, and whether the access fits the
 * variable's kind and bounds is the read's or write's to say. */
ZAL_API int32_t zal_item_type(zal_library* library, const char* item, int32_t* type,
                              int* is_range);

/* The type's keyword as the symbols file writes it, e.g. "LREAL" for ZAL_TYPE_LREAL; NULL for a
 * value that is no type. */
ZAL_API const char* zal_type_name(int32_t type);

/* ---- Reading many items together: few requests for many variables ------------------------ */

/* A read plan: a list of items read together, cycle after cycle, through one library handle. On a
 * target that serves its variables from registers (a Modbus device), items whose registers lie
 * close together share one request, within the protocol's limits (125 registers, 2000 bits) and
 * the largest hole `max_gap`; each item still gets exactly what zal_read_item would give it (the
 * same code, text and value), and an item that fails fails alone. A device that refuses a shared
 * request with exception 2 (no registers in the hole) gets the items' own requests, in the same
 * read and from then on while the resource stays open. On a target without registers (the
 * built-in simulated target) every item is read by its own call.
 *
 *     const char* const items[] = {"Seconds", "Pieces[1..8]", "Offset[2,1]"};
 *     zal_read_plan* plan = NULL;
 *     char value[256];
 *     size_t i;
 *     if (zal_read_many_prepare(lib, items, 3, ZAL_READ_MANY_DEFAULT_GAP, 0, &plan) == ZAL_OK &&
 *         zal_read_many(plan, NULL) == ZAL_OK) {
 *         for (i = 0; i < 3; ++i) {
 *             if (zal_read_many_value(plan, i, value, sizeof value, NULL) == ZAL_OK)
 *                 printf("%s = %s\n", items[i], value);
 *         }
 *     }
 *     zal_read_many_free(plan);
 *
 * Tied to its library. A plan belongs to the handle it was prepared on and reads whatever that
 * handle has open when it reads: it is planned at its first zal_read_many and again after each
 * zal_open, zal_close or zal_load_symbols on the handle; every other read reuses the plan. While
 * nothing is open each item fails with ZAL_NOT_OPEN, as its own read would. Calls on a plan are
 * calls on its handle for the threading rule (one thread at a time for the handle and all its
 * plans) and for the last error text. After zal_destroy of its handle a plan is detached: every
 * call on it but zal_read_many_free returns ZAL_BAD_ARGUMENT (zal_read_many_requests 0), and it
 * must still be freed. A plan used after zal_read_many_free cannot be detected. */
typedef struct zal_read_plan zal_read_plan;

/* The largest hole one request bridges by default, in registers (eight times as many bits in
 * coils and discrete inputs), and the largest max_gap taken. */
#define ZAL_READ_MANY_DEFAULT_GAP 8
#define ZAL_READ_MANY_LARGEST_GAP 120

/* Flags of zal_read_many_prepare. */
enum {
    ZAL_READ_MANY_NO_MERGE = 1 /* every item with its own requests, as zal_read_item reads it */
};

/* Prepares a plan for the `count` items `items` (the tool's notation, see "Items") in *plan.
 * max_gap is the largest hole between two items that one request still reads over, in registers
 * (0 to ZAL_READ_MANY_LARGEST_GAP; in coils and discrete inputs eight times as many bits); flags
 * is 0 or ZAL_READ_MANY_NO_MERGE. count 0 makes a plan that reads nothing (items may then be
 * NULL). Asks no target: names, bounds and the open resource are the read's to check.
 * *plan is set to NULL on failure: ZAL_BAD_ARGUMENT for a NULL library or plan, a NULL list with
 * a count, a NULL or non-UTF-8 item, a max_gap above the largest or an unknown flag;
 * ZAL_BAD_ITEM for a text in no item form, the last error text naming its place, e.g.
 * "items[2]: item \"Pieces[\": expected index (a whole number) at the end"; ZAL_OUT_OF_MEMORY. */
ZAL_API int32_t zal_read_many_prepare(zal_library* library, const char* const* items,
                                      size_t count, uint32_t max_gap, uint32_t flags,
                                      zal_read_plan** plan);

/* Reads every item of the plan once. ZAL_OK when the read was made, whatever each item got; then
 * *failed (when `failed` is not NULL) receives the number of items that failed, and
 * zal_read_many_value gives each item's value or code. ZAL_BAD_ARGUMENT for a NULL or detached
 * plan; ZAL_OUT_OF_MEMORY. */
ZAL_API int32_t zal_read_many(zal_read_plan* plan, size_t* failed);

/* The value of item `index` (counted from 0, in the order of the list) from the plan's last
 * zal_read_many, by the rule of "Texts out" (a range item's elements each followed by a NUL).
 * The item's own code when it failed, its text then being the last error text (e.g.
 * "ReadArrayElement Pieces[9]: index 9 out of bounds 1..8"), the buffer and *length left as they
 * were. The value stays the same until the next zal_read_many, so after ZAL_BUFFER_TOO_SMALL a
 * call with a larger buffer gives the same value. ZAL_BAD_ARGUMENT for a NULL or detached plan, an
 * index past the list, a plan not read yet, a NULL buffer with a size. */
ZAL_API int32_t zal_read_many_value(zal_read_plan* plan, size_t index, char* buffer, size_t size,
                                    size_t* length);

/* The requests the plan's last zal_read_many sent: the plan's shared ones, and one for each item
 * read by its own call. 0 before the first read and for NULL. Leaves the last error text as it
 * is. */
ZAL_API size_t zal_read_many_requests(const zal_read_plan* plan);

/* Releases the plan, before or after its handle is destroyed. NULL is ignored. */
ZAL_API void zal_read_many_free(zal_read_plan* plan);

#ifdef __cplusplus
}
#endif

#endif /* ZOLV_ACCESS_H */
