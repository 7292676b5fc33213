/* The C interface as a C program uses it, compiled as C: the main paths on the built-in simulated
 * target with the test project, the library's failures with their texts, and bad input: NULL
 * pointers, texts that are not UTF-8, buffers of size 0 and too small, malformed items.
 *
 * Usage: sdk_c_interface_test <group>; each group is one ctest test. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zolv_access.h"

/* Opens only once symbols are loaded, and is known even to a handle created with an empty list of
   resource files; test_handles_and_resources checks that. */
static const char* const kTestTarget = "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}";
/* Raised by fail_at, check_code and check_text. A failed check does not end its group, so one run
   can report several; main turns any count above 0 into exit status 1. */
static int failures = 0;

/* Pieces[1..8] of the test project as a range's output. */
static const char kAllPieces[] =
    "1\0"
    "2\0"
    "3\0"
    "4\0"
    "5\0"
    "6\0"
    "7\0"
    "8";

/* Reports and returns, so the caller goes on after a failure. The source file's name is spelled
   out in this format string and in those of check_code and check_text; renaming the file means
   changing all three. */
static void fail_at(int line, const char* what) {
    fprintf(stderr, "CInterfaceTest.c:%d: %s\n", line, what);
    ++failures;
}

/* The do-while makes the macro a single statement that takes its semicolon, even in an if without
   braces. The condition is evaluated once, and __LINE__ is the line of the use, not of this
   definition. */
#define CHECK(condition)                   \
    do {                                   \
        if (!(condition)) {                \
            fail_at(__LINE__, #condition); \
        }                                  \
    } while (0)

/* The call's code is the expected one; otherwise both codes and the last error text are shown. */
#define CHECK_CODE(lib, call, expected) check_code((lib), (call), (expected), #call, __LINE__)

/* The call is an argument, so it has finished before the body asks for the last error text. Pass
   NULL as lib when the call creates the handle or there is none to ask: C leaves the order of
   arguments open, so a handle variable could be read before zal_create sets it. */
static void check_code(zal_library* lib, int32_t code, int32_t expected, const char* call,
                       int line) {
    /* Starts empty so that the message below prints an empty string, not indeterminate bytes, when
       there is no handle or its text cannot be read. */
    char text[1100] = "";
    if (code == expected) {
        return;
    }
    if (lib != NULL) {
        zal_last_error_text(lib, text, sizeof text, NULL);
    }
    fprintf(stderr, "CInterfaceTest.c:%d: %s gave %d (%s), expected %d (%s): %s\n", line, call,
            code, zal_error_name(code), expected, zal_error_name(expected), text);
    ++failures;
}

/* Takes the line here, in the macro, so that a mismatch is reported where the check stands and not
   inside check_text. */
#define CHECK_TEXT(actual, expected) check_text((actual), (expected), __LINE__)

/* A NULL actual text is a mismatch and is printed as "(NULL)", since strcmp and %s are undefined
   for NULL. The expected text must not be NULL; tables with optional texts test for that before
   they call. */
static void check_text(const char* actual, const char* expected, int line) {
    if (actual == NULL || strcmp(actual, expected) != 0) {
        fprintf(stderr, "CInterfaceTest.c:%d: \"%s\" where \"%s\" was expected\n", line,
                actual == NULL ? "(NULL)" : actual, expected);
        ++failures;
    }
}

/* The last error text, in a buffer that lives until the next call of this function. */
static const char* last_error(zal_library* lib) {
    /* One buffer for all calls: a result has to be used before the next call, and two results in
       one expression would both show the later text. */
    static char text[1100];
    text[0] = '\0';
    /* Asking for the text does not change it, so a test may call this several times after one
       failure. If the request itself fails, the substitute below equals none of the expected
       texts, and a CHECK_TEXT on it shows the problem. */
    if (zal_last_error_text(lib, text, sizeof text, NULL) != ZAL_OK) {
        return "(no last error text)";
    }
    return text;
}

/* A handle with the test project's symbols loaded and the built-in target open. */
static zal_library* open_test_project(void) {
    /* The caller owns the returned handle and ends it with zal_destroy. Setup failures end the
       whole program instead of being counted, because each later call in the group depends on this
       handle. */
    zal_library* lib = NULL;
    if (zal_create(&lib) != ZAL_OK || lib == NULL) {
        fail_at(__LINE__, "zal_create");
        exit(1);
    }
    /* The order matters: zal_open gives ZAL_NO_SYMBOLS on a handle without symbols. The || skips
       the opening when the load has failed, so the text printed below belongs to the step that
       failed. */
    if (zal_load_symbols(lib, ZAL_TEST_SYMBOLS_FILE) != ZAL_OK || zal_open(lib, kTestTarget) != 0) {
        fprintf(stderr, "cannot open the test project: %s\n", last_error(lib));
        exit(1);
    }
    return lib;
}

/* ---- groups ---------------------------------------------------------------------------- */

static void test_names(void) {
    /* Numbers that are no code still get a name and not NULL: 23, 99 and -1 all give "Unknown".
       check_code relies on this when it prints an unexpected code with %s. */
    static const struct {
        int32_t code;
        const char* name;
    } codes[] = {{ZAL_OK, "Success"},
                 {ZAL_NOT_OPEN, "NotOpen"},
                 {ZAL_INDEX_OUT_OF_BOUNDS, "IndexOutOfBounds"},
                 {ZAL_READ_ONLY, "ReadOnly"},
                 {ZAL_BAD_ARGUMENT, "BadArgument"},
                 {ZAL_BAD_ITEM, "BadItem"},
                 {ZAL_BUFFER_TOO_SMALL, "BufferTooSmall"},
                 {23, "Unknown"},
                 {99, "Unknown"},
                 {-1, "Unknown"}};
    /* The position in this table is the checksum's number: the four of the project are 0..3 and
       the same four of the target 4..7. test_open_and_close pairs them by adding 4. */
    static const char* const checksums[ZAL_CHECKSUM_COUNT] = {
        "ProjectChecksumCode",    "ProjectChecksumConfiguration", "ProjectChecksumSources",
        "ProjectChecksumSymbols", "TargetChecksumCode",           "TargetChecksumConfiguration",
        "TargetChecksumSources",  "TargetChecksumSymbols"};
    /* In the order of the type numbers, which have to run without a hole from ZAL_TYPE_BOOL to
       ZAL_TYPE_STRING for the loop below to hold. */
    static const char* const types[] = {"BOOL", "INT", "DINT", "REAL", "LREAL", "STRING"};
    size_t i;
    CHECK_TEXT(zal_version(), ZOLV_ACCESS_VERSION);
    for (i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        CHECK_TEXT(zal_error_name(codes[i].code), codes[i].name);
    }
    /* The table's size is ZAL_CHECKSUM_COUNT, so a larger count without new names would leave NULL
       entries at its end, which check_text cannot take. */
    for (i = 0; i < ZAL_CHECKSUM_COUNT; ++i) {
        CHECK_TEXT(zal_checksum_name((int32_t)i), checksums[i]);
    }
    /* One below and one past the valid numbers. Unlike zal_error_name, this function answers an
       unknown number with NULL. */
    CHECK(zal_checksum_name(-1) == NULL && zal_checksum_name(ZAL_CHECKSUM_COUNT) == NULL);
    for (i = 0; i < 6; ++i) {
        CHECK_TEXT(zal_type_name(ZAL_TYPE_BOOL + (int32_t)i), types[i]);
    }
    /* The type numbers do not start at 0, so a zeroed variable names no type; test_item_types uses
       0 as its "not set" value. */
    CHECK(zal_type_name(0) == NULL && zal_type_name(ZAL_TYPE_STRING + 1) == NULL);
}

/* The steps build on each other: the refusal for missing symbols can be seen only before the first
   successful load, and the zero checksums only before the first successful open. */
static void test_open_and_close(void) {
    zal_library* lib = NULL;
    /* Starts at 1 so that the later comparison with 0 proves that zal_checksum wrote it. */
    int32_t value = 1;
    int32_t project = 0;
    int32_t target = 0;
    int i;
    CHECK_CODE(NULL, zal_create(&lib), ZAL_OK);
    CHECK(zal_is_open(lib) == 0);
    CHECK_CODE(lib, zal_open(lib, kTestTarget), ZAL_NO_SYMBOLS);
    CHECK_CODE(lib, zal_load_symbols(lib, "no-such-file.sym"), ZAL_FILE_NOT_FOUND);
    CHECK_CODE(lib, zal_load_symbols(lib, ZAL_TEST_SYMBOLS_FILE), ZAL_OK);
    /* The load before the last one failed and left a text; the successful load has to clear it. */
    CHECK_TEXT(last_error(lib), "");
    CHECK_CODE(lib, zal_checksum(lib, ZAL_PROJECT_CHECKSUM_CODE, &value), ZAL_OK);
    CHECK(value == 0); /* all eight are 0 while nothing is open */
    /* One hex digit short: the last group has 11 digits where kTestTarget has 12. A wrong form has
       its own code, apart from that of a well-formed identifier that no resource has, which comes
       next. */
    CHECK_CODE(lib, zal_open(lib, "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979C}"),
               ZAL_MALFORMED_RESOURCE_ID);
    CHECK_CODE(lib, zal_open(lib, "{00000000-0000-0000-0000-000000000000}"), ZAL_UNKNOWN_RESOURCE);
    CHECK_CODE(lib, zal_open(lib, kTestTarget), ZAL_OK);
    CHECK(zal_is_open(lib) == 1);
    /* Opening again is refused even for the same resource, and the refusal leaves it open: the
       checksums that follow are not 0. */
    CHECK_CODE(lib, zal_open(lib, kTestTarget), ZAL_ALREADY_OPEN);
    /* The test project's checksums, on the target as in the file: CODE is 0x9E3779B9. */
    CHECK_CODE(lib, zal_checksum(lib, ZAL_PROJECT_CHECKSUM_CODE, &value), ZAL_OK);
    /* The cast is needed because the checksum comes as a signed 32-bit number: 0x9E3779B9 is above
       INT32_MAX and arrives as -1640531527. Converting it to uint32_t gives the bit pattern back. */
    CHECK((uint32_t)value == 0x9E3779B9u);
    /* Pairs each project checksum with the target's of the same kind: 0 with 4, 1 with 5, 2 with
       6, 3 with 7. The test for non-zero is needed because the zeros of a closed handle would be
       equal as well. */
    for (i = 0; i < 4; ++i) {
        CHECK_CODE(lib, zal_checksum(lib, i, &project), ZAL_OK);
        CHECK_CODE(lib, zal_checksum(lib, i + 4, &target), ZAL_OK);
        CHECK(project == target && project != 0);
    }
    CHECK_CODE(lib, zal_checksum(lib, ZAL_PROJECT_CHECKSUM_SYMBOLS, &value), ZAL_OK);
    CHECK((uint32_t)value == 0x5A17C0DEu);
    CHECK_CODE(lib, zal_close(lib), ZAL_OK);
    CHECK(zal_is_open(lib) == 0);
    /* A second close is an error and not a silent success; its text starts with the operation that
       failed. */
    CHECK_CODE(lib, zal_close(lib), ZAL_NOT_OPEN);
    CHECK_TEXT(last_error(lib), "Close: no resource is open");
    zal_destroy(lib);
    /* NULL has to be accepted and do nothing, as with free. */
    zal_destroy(NULL);
}

/* Every read kind, as its own function and as an item, gives the test project's value. */
static void test_reads(void) {
    /* Offset has two columns and "@" counts its elements row by row from 1, so [2,1] is (2-1)*2+1
       = 3, the same element as Offset@3. The last two rows show that blanks inside an item are
       ignored and that the case of a name does not matter. */
    static const struct {
        const char* item;
        const char* value;
    } expected[] = {{"Pieces[3]", "3"}, {"Position@2", "-2.25"}, {"Offset[2,1]", "21"},
                    {"Offset@3", "21"}, {"OS.par01", "42"},      {" Offset[ 1 , 2 ] ", "12"},
                    {"pieces[8]", "8"}};
    char value[64];
    size_t length = 0;
    size_t i;
    zal_library* lib = open_test_project();

    CHECK_CODE(lib, zal_read_array_element(lib, "Pieces", 3, value, sizeof value, &length), 0);
    CHECK_TEXT(value, "3");
    CHECK(length == 1);
    CHECK_CODE(lib, zal_read_indexed_element(lib, "Position", 2, value, sizeof value, &length), 0);
    CHECK_TEXT(value, "-2.25");
    /* The length counts the bytes of "-2.25" without the closing NUL. The calls after this one
       pass NULL for it, which is allowed when the length is not wanted. */
    CHECK(length == 5);
    CHECK_CODE(lib, zal_read_matrix_element(lib, "Offset", 2, 1, value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "21");
    CHECK_CODE(lib, zal_read_parameter(lib, "OS", "par01", value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "42");
    CHECK_CODE(lib, zal_read_variable(lib, "Seconds", value, sizeof value, NULL), 0);
    /* Seconds counts on the target, so only its form can be checked: digits from start to end. The
       test of the first character rules out an empty text, for which strspn and strlen would both
       be 0 and agree. */
    CHECK(value[0] >= '0' && value[0] <= '9' && strspn(value, "0123456789") == strlen(value));
    for (i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
        /* Without the fill, the NUL or digits of the previous value could make a short or missing
           write look right. */
        memset(value, 'x', sizeof value);
        CHECK_CODE(lib, zal_read_item(lib, expected[i].item, value, sizeof value, &length), 0);
        CHECK_TEXT(value, expected[i].value);
        CHECK(length == strlen(expected[i].value));
    }
    zal_destroy(lib);
}

/* A range comes out as its elements, each followed by a NUL. */
static void test_ranges(void) {
    /* Kept in separate literals because an octal escape takes up to three digits: "\0" directly
       followed by 20 would be read as the single character \020, not as a NUL and two digits. */
    static const char written[] =
        "1\0"
        "20\0"
        "30\0"
        "40\0"
        "5";
    static const char* const values[] = {"20", "30", "40"};
    static const char* const one[] = {"1"};
    char out[64];
    size_t length = 0;
    zal_library* lib = open_test_project();

    memset(out, 'x', sizeof out);
    CHECK_CODE(lib, zal_read_array_range(lib, "Pieces", 1, 8, out, sizeof out, &length), 0);
    /* The array has 16 bytes: eight digits, seven NULs between them and the closing one. The
       reported length is 15, without the closing NUL, while memcmp compares all 16 and so checks
       that one too. */
    CHECK(length == sizeof kAllPieces - 1 && memcmp(out, kAllPieces, sizeof kAllPieces) == 0);
    CHECK_CODE(lib, zal_write_array_range(lib, "Pieces", 2, 4, values, 3), 0);
    CHECK_CODE(lib, zal_read_item(lib, "Pieces[1..5]", out, sizeof out, &length), 0);
    /* Two-digit elements shift what follows them: 2 + 3 + 3 + 3 + 2 = 13 bytes with the closing
       NUL, so the length is 12. */
    CHECK(length == sizeof written - 1 && memcmp(out, written, sizeof written) == 0);
    /* A range whose bounds are equal is valid and gives the same output as the single element. */
    CHECK_CODE(lib, zal_read_item(lib, "Pieces[4..4]", out, sizeof out, &length), 0);
    CHECK(length == 2);
    CHECK_TEXT(out, "40");
    /* Too few values, none, a reversed range, bounds outside the declared ones. */
    CHECK_CODE(lib, zal_write_array_range(lib, "Pieces", 2, 4, one, 1), ZAL_BAD_ARRAY);
    /* An empty list is refused as a wrong number of values, with the same code as too few. NULL
       with a count above 0 is a different error; test_null_pointers covers it. */
    CHECK_CODE(lib, zal_write_array_range(lib, "Pieces", 2, 4, NULL, 0), ZAL_BAD_ARRAY);
    CHECK_CODE(lib, zal_read_array_range(lib, "Pieces", 4, 2, out, sizeof out, NULL),
               ZAL_BAD_RANGE);
    CHECK_CODE(lib, zal_read_item(lib, "Pieces[0..8]", out, sizeof out, NULL),
               ZAL_INDEX_OUT_OF_BOUNDS);
    /* Nothing was written by the refused writes. */
    CHECK_CODE(lib, zal_read_item(lib, "Pieces[2]", out, sizeof out, NULL), 0);
    /* The refused write with one value offered "1" for this element. Finding "20" shows that the
       values are counted before the first is stored. */
    CHECK_TEXT(out, "20");
    zal_destroy(lib);
}

/* Each write kind lands where its read looks, as its own function and as an item. */
static void test_writes(void) {
    /* A write through one function is read back through another, for example by flat index and
       then by row and column, so that both have to agree on which element is meant. */
    static const char* const range[] = {"10", "20"};
    static const char* const element[] = {"-5"};
    char value[64];
    zal_library* lib = open_test_project();

    CHECK_CODE(lib, zal_write_variable(lib, "Seconds", "1000"), 0);
    CHECK_CODE(lib, zal_read_variable(lib, "Seconds", value, sizeof value, NULL), 0);
    /* Seconds goes on counting between the write and the read, so the value may already be above
       1000. */
    CHECK(atoi(value) >= 1000);
    CHECK_CODE(lib, zal_write_array_element(lib, "Pieces", 1, "100"), 0);
    CHECK_CODE(lib, zal_read_item(lib, "Pieces[1]", value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "100");
    /* Flat index 2 is row 1, column 2, as (1-1)*2+2 = 2. The matrix write below goes the other
       way: [2,2] is (2-1)*2+2 = 4. */
    CHECK_CODE(lib, zal_write_indexed_element(lib, "Offset", 2, "-12"), 0);
    CHECK_CODE(lib, zal_read_item(lib, "Offset[1,2]", value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "-12");
    CHECK_CODE(lib, zal_write_matrix_element(lib, "Offset", 2, 2, "222"), 0);
    CHECK_CODE(lib, zal_read_item(lib, "Offset@4", value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "222");
    CHECK_CODE(lib, zal_write_parameter(lib, "OS", "par01", "7"), 0);
    CHECK_CODE(lib, zal_read_item(lib, "OS.par01", value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "7");
    /* zal_write_item takes a list even for one value. The compound literal lives until the
       enclosing block ends, so it outlasts the call. */
    CHECK_CODE(lib, zal_write_item(lib, "Position@1", (const char* const[]){"0.125"}, 1), 0);
    CHECK_CODE(lib, zal_read_indexed_element(lib, "Position", 1, value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "0.125");
    /* The values go to the elements in order, 10 to Pieces[7] and 20 to Pieces[8]. Reading the
       last one shows that the range was written to its end. */
    CHECK_CODE(lib, zal_write_item(lib, "Pieces[7..8]", range, 2), 0);
    CHECK_CODE(lib, zal_read_item(lib, "Pieces[8]", value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "20");
    CHECK_CODE(lib, zal_write_item(lib, "Pieces[3]", element, 1), 0);
    CHECK_CODE(lib, zal_read_item(lib, "Pieces[3]", value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "-5");
    /* An element item takes exactly one value. */
    CHECK_CODE(lib, zal_write_item(lib, "Pieces[3]", range, 2), ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib),
               "zal_write_item: Pieces[3] is one element and takes 1 value; 2 are "
               "given");
    /* No value at all is refused like two values. The read that follows still finds -5, where
       storing the first value of the refused pair would have left 10. */
    CHECK_CODE(lib, zal_write_item(lib, "Pieces[3]", NULL, 0), ZAL_BAD_ARGUMENT);
    CHECK_CODE(lib, zal_read_item(lib, "Pieces[3]", value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "-5");
    zal_destroy(lib);
}

/* The library's failures carry its codes and texts; a success clears the text; the open state,
 * the checksums and the last error text itself leave it. */
static void test_library_failures(void) {
    /* A NULL text means that only the code and a non-empty text are checked. Pieces is an array
       and needs an index, and Seconds is a single variable and takes none; both give
       ZAL_WRONG_KIND, apart from the code for unknown names. */
    static const struct {
        const char* item;
        int32_t code;
        const char* text;
    } failing[] = {
        {"Pieces[9]", ZAL_INDEX_OUT_OF_BOUNDS,
         "ReadArrayElement Pieces[9]: index 9 out of bounds 1..8"},
        {"Pieces", ZAL_WRONG_KIND, NULL},
        {"Nothing", ZAL_UNKNOWN_NAME, NULL},
        {"Seconds[1]", ZAL_WRONG_KIND, NULL},
        {"OS.par99", ZAL_UNKNOWN_NAME, NULL},
    };
    /* This text and the length of 77 are markers that no read in the loop could produce, so
       finding them again proves that nothing was written. */
    char value[64] = "unchanged";
    size_t length = 77;
    int32_t checksum = 0;
    size_t i;
    zal_library* lib = open_test_project();

    for (i = 0; i < sizeof failing / sizeof failing[0]; ++i) {
        CHECK_CODE(lib, zal_read_item(lib, failing[i].item, value, sizeof value, &length),
                   failing[i].code);
        CHECK(strlen(last_error(lib)) > 0);
        if (failing[i].text != NULL) {
            /* The text names the library's own operation, ReadArrayElement, although the call was
               zal_read_item. Refusals made by the C interface itself begin with the name of the C
               function. */
            CHECK_TEXT(last_error(lib), failing[i].text);
        }
        /* A failed read leaves the buffer and the length as they were. */
        CHECK_TEXT(value, "unchanged");
        CHECK(length == 77);
    }
    /* 70000 does not fit the 16 bits of INT. The value has to be refused and not cut: its low 16
       bits would be stored as 4464, but the read below still finds 1. */
    CHECK_CODE(lib, zal_write_item(lib, "Pieces[1]", (const char* const[]){"70000"}, 1),
               ZAL_BAD_VALUE);
    CHECK_TEXT(last_error(lib),
               "WriteArrayElement Pieces[1]: \"70000\" is out of the range of INT (-32768..32767)");
    (void)zal_is_open(lib);
    CHECK_CODE(lib, zal_checksum(lib, ZAL_TARGET_CHECKSUM_CODE, &checksum), 0);
    /* The checksum call succeeded and yet the text of the failed write is still there. Most other
       successes clear it, as the read below does. */
    CHECK(strstr(last_error(lib), "70000") != NULL);
    CHECK_CODE(lib, zal_read_item(lib, "Pieces[1]", value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "1");
    CHECK_TEXT(last_error(lib), "");
    zal_destroy(lib);
}

/* NULL for every pointer an operation takes. */
static void test_null_pointers(void) {
    /* Shared by all the calls with a NULL handle below and checked once after them, together with
       the length; the calls on the good handle come after that check. */
    char value[16] = "unchanged";
    size_t length = 5;
    int32_t number = 0;
    int range = 0;
    zal_library* lib = open_test_project();

    /* Without a place for the new handle there is nothing to create, and no handle exists that
       could hold a text, so only the code can be checked. */
    CHECK_CODE(NULL, zal_create(NULL), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_create_with_resource_files(NULL, NULL, 0), ZAL_BAD_ARGUMENT);
    /* A NULL handle, for every function that takes one. */
    CHECK_CODE(NULL, zal_load_symbols(NULL, ZAL_TEST_SYMBOLS_FILE), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_open(NULL, kTestTarget), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_close(NULL), ZAL_BAD_ARGUMENT);
    /* This function gives a state and not a code, so a NULL handle counts as not open. */
    CHECK(zal_is_open(NULL) == 0);
    CHECK_CODE(NULL, zal_checksum(NULL, 0, &number), ZAL_BAD_ARGUMENT);
    /* With a NULL handle there is no text to ask for. That is why the checks in this block pass
       NULL to CHECK_CODE and compare codes only. */
    CHECK_CODE(NULL, zal_last_error_text(NULL, value, sizeof value, &length), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_read_variable(NULL, "Seconds", value, sizeof value, &length),
               ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_read_array_element(NULL, "Pieces", 1, value, sizeof value, NULL),
               ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_read_indexed_element(NULL, "Pieces", 1, value, sizeof value, NULL),
               ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_read_matrix_element(NULL, "Offset", 1, 1, value, sizeof value, NULL),
               ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_read_parameter(NULL, "OS", "par01", value, sizeof value, NULL),
               ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_read_array_range(NULL, "Pieces", 1, 2, value, sizeof value, NULL),
               ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_write_variable(NULL, "Seconds", "0"), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_write_array_element(NULL, "Pieces", 1, "0"), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_write_indexed_element(NULL, "Pieces", 1, "0"), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_write_matrix_element(NULL, "Offset", 1, 1, "0"), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_write_parameter(NULL, "OS", "par01", "0"), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_write_array_range(NULL, "Pieces", 1, 1, NULL, 0), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_read_item(NULL, "Seconds", value, sizeof value, NULL), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_write_item(NULL, "Seconds", NULL, 0), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_item_type(NULL, "Seconds", &number, &range), ZAL_BAD_ARGUMENT);
    CHECK_TEXT(value, "unchanged");
    CHECK(length == 5);

    /* NULL texts and lists on a good handle, each named in the text. */
    CHECK_CODE(lib, zal_load_symbols(lib, NULL), ZAL_BAD_ARGUMENT);
    /* The text begins with the C function's name and says which argument was NULL, so a caller
       with several pointers can tell them apart. */
    CHECK_TEXT(last_error(lib), "zal_load_symbols: the file name is NULL");
    CHECK_CODE(lib, zal_open(lib, NULL), ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib), "zal_open: the resource identifier is NULL");
    CHECK_CODE(lib, zal_read_variable(lib, NULL, value, sizeof value, NULL), ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib), "zal_read_variable: the name is NULL");
    CHECK_CODE(lib, zal_read_parameter(lib, "OS", NULL, value, sizeof value, NULL),
               ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib), "zal_read_parameter: the parameter is NULL");
    CHECK_CODE(lib, zal_write_array_element(lib, "Pieces", 1, NULL), ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib), "zal_write_array_element: the value is NULL");
    /* NULL with a count of 2 contradicts itself and is a bad argument. NULL with a count of 0 is a
       valid empty list, which the library then refuses with ZAL_BAD_ARRAY. */
    CHECK_CODE(lib, zal_write_array_range(lib, "Pieces", 1, 2, NULL, 2), ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib), "zal_write_array_range: the values are NULL but their count is 2");
    CHECK_CODE(lib, zal_write_array_range(lib, "Pieces", 1, 2, (const char* const[]){"1", NULL}, 2),
               ZAL_BAD_ARGUMENT);
    /* Values are numbered from 0 in these texts: value 1 is the second entry. */
    CHECK_TEXT(last_error(lib), "zal_write_array_range: the value 1 is NULL");
    CHECK_CODE(lib, zal_read_item(lib, NULL, value, sizeof value, NULL), ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib), "zal_read_item: the item is NULL");
    CHECK_CODE(lib, zal_checksum(lib, 0, NULL), ZAL_BAD_ARGUMENT);
    /* The valid numbers are 0..7, so 8 and -1 are the nearest wrong ones on either side. */
    CHECK_CODE(lib, zal_checksum(lib, 8, &number), ZAL_BAD_ARGUMENT);
    CHECK_CODE(lib, zal_checksum(lib, -1, &number), ZAL_BAD_ARGUMENT);
    /* Either output of zal_item_type may be left out. */
    CHECK_CODE(lib, zal_item_type(lib, "Seconds", NULL, NULL), 0);
    /* Nothing was written. */
    CHECK_CODE(lib, zal_read_item(lib, "Pieces[1]", value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "1");
    zal_destroy(lib);
}

/* Texts that are not UTF-8 are refused before anything is done, naming the byte. */
static void test_not_utf8(void) {
    /* A byte that UTF-8 does not use, an overlong form of "/", an encoded surrogate (U+D800) and a
       three-byte character cut after two bytes. Positions count from 1 and give the byte where the
       bad character begins: for "Pieces" and two bytes that is 7, not the place of the missing
       byte. */
    static const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"Sec\xffnds",
         "zal_read_item: the item is not UTF-8: byte 0xFF at position 4 begins no "
         "UTF-8 character"},
        {"\xc0\xaf",
         "zal_read_item: the item is not UTF-8: byte 0xC0 at position 1 begins no "
         "UTF-8 character"},
        {"Pi\xed\xa0\x80",
         "zal_read_item: the item is not UTF-8: byte 0xED at position 3 begins "
         "no UTF-8 character"},
        {"Pieces\xe2\x82",
         "zal_read_item: the item is not UTF-8: byte 0xE2 at position 7 begins "
         "no UTF-8 character"},
    };
    char value[16] = "unchanged";
    size_t i;
    zal_library* lib = open_test_project();

    for (i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        CHECK_CODE(lib, zal_read_item(lib, bad[i].text, value, sizeof value, NULL),
                   ZAL_BAD_ARGUMENT);
        CHECK_TEXT(last_error(lib), bad[i].error);
    }
    CHECK_CODE(lib, zal_write_array_element(lib, "Pieces", 1, "1\xff"), ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib),
               "zal_write_array_element: the value is not UTF-8: byte 0xFF at "
               "position 2 begins no UTF-8 character");
    /* The first value is good, so the whole list has to be checked before the first write. The
       value's number counts from 0 but the byte's position from 1. */
    CHECK_CODE(lib, zal_write_item(lib, "Pieces[1..2]", (const char* const[]){"1", "\x80"}, 2),
               ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib),
               "zal_write_item: the value 1 is not UTF-8: byte 0x80 at position 1 "
               "begins no UTF-8 character");
    CHECK_CODE(lib, zal_read_variable(lib, "\xfe", value, sizeof value, NULL), ZAL_BAD_ARGUMENT);
    /* The handle is already open, yet the code is ZAL_BAD_ARGUMENT and not ZAL_ALREADY_OPEN: the
       text is checked before the state. */
    CHECK_CODE(lib, zal_open(lib, "{\xff}"), ZAL_BAD_ARGUMENT);
    CHECK_CODE(lib, zal_load_symbols(lib, "\xff.sym"), ZAL_BAD_ARGUMENT);
    CHECK_CODE(lib, zal_close(lib), 0); /* the open state and the symbols stayed */
    /* Opening without loading again works only because the refused zal_load_symbols above kept the
       earlier symbols. */
    CHECK_CODE(lib, zal_open(lib, kTestTarget), 0);
    CHECK_CODE(lib, zal_read_item(lib, "Pieces[1..2]", value, sizeof value, NULL), 0);
    /* Four bytes: "1", NUL, "2" and the closing NUL. The literal is split because "\02" would be
       read as one octal escape. */
    CHECK(memcmp(value,
                 "1\0"
                 "2",
                 4) == 0);
    zal_destroy(lib);
}

/* The one rule for outputs, at the edges: size 0, too small by one, exact, and a cut that would
 * split a UTF-8 character. */
static void test_buffers(void) {
    /* The rule checked here: the length is the full one even when the output is cut, a buffer
       needs one byte more for the NUL, and what is written ends with a NUL. */
    char value[16];
    size_t length = 0;
    char error[64];
    zal_library* lib = open_test_project();

    /* Size 0 with no buffer asks for the length only. */
    CHECK_CODE(lib, zal_read_item(lib, "Position@2", NULL, 0, &length), ZAL_BUFFER_TOO_SMALL);
    /* Asking for the length still returns ZAL_BUFFER_TOO_SMALL and sets an error text, so a caller
       has to expect that code. The buffer to provide then is length + 1, here 6. */
    CHECK(length == 5);
    CHECK_TEXT(last_error(lib),
               "zal_read_item: the output takes 5 bytes and a NUL; the buffer "
               "holds 0");
    /* A buffer of exactly the length has no room for the NUL: the whole characters that fit. */
    memset(value, 'x', sizeof value);
    CHECK_CODE(lib, zal_read_indexed_element(lib, "Position", 2, value, 5, &length),
               ZAL_BUFFER_TOO_SMALL);
    CHECK(length == 5);
    /* Of the 5 bytes one goes to the NUL, which leaves four characters. The result is a valid
       string but not the value, so the code has to be looked at before the text is used. */
    CHECK_TEXT(value, "-2.2");
    CHECK_CODE(lib, zal_read_indexed_element(lib, "Position", 2, value, 6, &length), 0);
    CHECK_TEXT(value, "-2.25");
    /* A size of one holds the NUL only. */
    CHECK_CODE(lib, zal_read_item(lib, "Pieces[1..8]", value, 1, &length), ZAL_BUFFER_TOO_SMALL);
    /* The full length is 15, eight digits and seven NULs between them, although only the closing
       NUL was written. */
    CHECK(length == 15 && value[0] == '\0');
    /* No buffer with a size is refused before the read. */
    CHECK_CODE(lib, zal_read_item(lib, "Pieces[1]", NULL, 4, &length), ZAL_BAD_ARGUMENT);
    /* NULL is accepted only with size 0, where it asks for the length. With any other size it is a
       mistake of the caller and has a code of its own. */
    CHECK_TEXT(last_error(lib), "zal_read_item: the buffer is NULL but its size is 4");
    CHECK_CODE(lib, zal_last_error_text(lib, NULL, 4, NULL), ZAL_BAD_ARGUMENT);

    /* The last error text follows the same rule and stays as it is; its cut keeps whole UTF-8
     * characters ("Pi\xc3\xa8ces" holds a two-byte character). */
    CHECK_CODE(lib,
               zal_read_variable(lib,
                                 "Pi\xc3\xa8"
                                 "ces",
                                 value, sizeof value, NULL),
               ZAL_UNKNOWN_NAME);
    /* This call returns a failure code but does not put a text of its own in place of the stored
       one; the next check still finds the text of the failed read. */
    CHECK_CODE(lib, zal_last_error_text(lib, NULL, 0, &length), ZAL_BUFFER_TOO_SMALL);
    /* 18 bytes reach just past the two-byte character: 12 for ReadVariable, a blank, a quote, "Pi"
       and the two. The literals are split after \xa8 because "c" and "e" are hex digits and would
       be taken into the escape. */
    CHECK(length > 20 && strncmp(last_error(lib),
                                 "ReadVariable \"Pi\xc3\xa8"
                                 "ces\"",
                                 18) == 0);
    /* Size 17 leaves 16 bytes beside the NUL, which is exactly the text up to and including "Pi". */
    CHECK_CODE(lib, zal_last_error_text(lib, error, 17, NULL), ZAL_BUFFER_TOO_SMALL);
    CHECK_TEXT(error, "ReadVariable \"Pi"); /* 16 bytes would end inside the character */
    /* One byte more would hold only the first half of the two-byte character. It is left out, so
       the result is the same as with size 17. */
    CHECK_CODE(lib, zal_last_error_text(lib, error, 18, NULL), ZAL_BUFFER_TOO_SMALL);
    CHECK_TEXT(error, "ReadVariable \"Pi"); /* 17 bytes: still inside */
    /* 18 bytes beside the NUL are the first size at which both bytes of the character fit. */
    CHECK_CODE(lib, zal_last_error_text(lib, error, 19, NULL), ZAL_BUFFER_TOO_SMALL);
    CHECK_TEXT(error, "ReadVariable \"Pi\xc3\xa8");
    zal_destroy(lib);
}

/* Items in no item form are refused with the parser's reason; nothing is called. */
static void test_malformed_items(void) {
    /* Each text quotes the item and gives the place, counted from 1 or as "at the end". 2147483648
       is one above the largest 32-bit index. U+202E reverses the direction of the text after it,
       so the quoted item shows "?" in its place and the character is named by number. */
    static const struct {
        const char* item;
        const char* error;
    } bad[] = {
        {"",
         "item \"\": the item is empty; give a variable name such as Seconds, Pieces[3] or "
         "OS.par01"},
        {"Pieces[", "item \"Pieces[\": expected index (a whole number) at the end"},
        {"Pieces[1", "item \"Pieces[1\": expected \"]\" at the end"},
        {"9lives",
         "item \"9lives\": expected a variable name (a letter or \"_\", then letters, "
         "digits and \"_\") at position 1"},
        {"Pieces[2147483648]",
         "item \"Pieces[2147483648]\": the index \"2147483648\" is out of "
         "the range of a 32-bit index (-2147483648..2147483647)"},
        {"Seconds=5", "item \"Seconds=5\": \"=\" at position 8: a value is given only to write"},
        {"Sec\xe2\x80\xaeonds", "item \"Sec?onds\": unexpected character U+202E at position 4"},
        {"OS.",
         "item \"OS.\": expected a parameter name (a letter or \"_\", then letters, digits "
         "and \"_\") at the end"},
    };
    char value[16] = "unchanged";
    int32_t type = 0;
    size_t i;
    zal_library* lib = open_test_project();

    for (i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        /* Reading, writing and asking for the type have to refuse the same items with the same
           code, so each one goes through all three. */
        CHECK_CODE(lib, zal_read_item(lib, bad[i].item, value, sizeof value, NULL), ZAL_BAD_ITEM);
        CHECK_TEXT(last_error(lib), bad[i].error);
        /* Even for a write "Seconds=5" is no valid item, because zal_write_item takes its values
           as a separate list. */
        CHECK_CODE(lib, zal_write_item(lib, bad[i].item, (const char* const[]){"1"}, 1),
                   ZAL_BAD_ITEM);
        CHECK_CODE(lib, zal_item_type(lib, bad[i].item, &type, NULL), ZAL_BAD_ITEM);
    }
    CHECK_TEXT(value, "unchanged");
    zal_destroy(lib);
}

/* What the loaded symbols declare for an item, before and after they are loaded. */
static void test_item_types(void) {
    /* The range flag is 1 only for the form with "..". The last row asks for element 9 of 1..8:
       the type is that of the array and the index is not held against the bounds here, while
       reading the same item fails. */
    static const struct {
        const char* item;
        int32_t type;
        int range;
    } declared[] = {{"Seconds", ZAL_TYPE_DINT, 0},    {"Pieces[1..8]", ZAL_TYPE_INT, 1},
                    {"Pieces[3]", ZAL_TYPE_INT, 0},   {"Position@2", ZAL_TYPE_LREAL, 0},
                    {"Offset[2,1]", ZAL_TYPE_INT, 0}, {"OS.par01", ZAL_TYPE_DINT, 0},
                    {"pieces[9]", ZAL_TYPE_INT, 0}};
    zal_library* lib = NULL;
    int32_t type = 0;
    int range = -1;
    size_t i;

    CHECK_CODE(NULL, zal_create(&lib), 0);
    /* The types come from the symbols alone. This group does not open a target, and a load is all
       that is needed. */
    CHECK_CODE(lib, zal_item_type(lib, "Seconds", &type, &range), ZAL_NO_SYMBOLS);
    CHECK_TEXT(last_error(lib), "zal_item_type: no symbols file is loaded");
    CHECK_CODE(lib, zal_load_symbols(lib, ZAL_TEST_SYMBOLS_FILE), 0);
    for (i = 0; i < sizeof declared / sizeof declared[0]; ++i) {
        /* Neither 0 nor -1 is expected by any row, so a result left over from the row before
           cannot pass for a new one. */
        type = 0;
        range = -1;
        CHECK_CODE(lib, zal_item_type(lib, declared[i].item, &type, &range), 0);
        CHECK(type == declared[i].type && range == declared[i].range);
    }
    CHECK_CODE(lib, zal_item_type(lib, "Speed", &type, &range), ZAL_UNKNOWN_NAME);
    CHECK_TEXT(last_error(lib),
               "zal_item_type Speed: the symbols of project "
               "TEST_ZOLVACCESSLIBRARY01 declare no variable Speed");
    /* Here the first name is known and only the parameter is not. The code is the same as for an
       unknown variable; the text tells them apart. */
    CHECK_CODE(lib, zal_item_type(lib, "OS.par02", &type, &range), ZAL_UNKNOWN_NAME);
    CHECK_TEXT(last_error(lib),
               "zal_item_type OS.par02: the symbols of project "
               "TEST_ZOLVACCESSLIBRARY01 declare no parameter par02 of OS");
    /* A failed load keeps the symbols, and their declarations, loaded before. */
    CHECK_CODE(lib, zal_load_symbols(lib, "no-such-file.sym"), ZAL_FILE_NOT_FOUND);
    /* This item was not asked for before, so its type has to come from declarations that are still
       loaded after the failed load. */
    CHECK_CODE(lib, zal_item_type(lib, "Position[1..2]", &type, &range), 0);
    CHECK(type == ZAL_TYPE_LREAL && range == 1);
    zal_destroy(lib);
}

/* Two handles have their own targets; resource files given to zal_create_with_resource_files
 * replace the search path. */
static void test_handles_and_resources(void) {
    /* Gives the simulated target a second identifier, one that is not built in, so that opening it
       proves the file was read. */
    static const char resources[] =
        "[[resource]]\n"
        "id      = \"{11111111-2222-3333-4444-555555555555}\"\n"
        "target  = \"simulated\"\n"
        "project = \"TEST_ZOLVACCESSLIBRARY01\"\n";
    /* Has to be an array and not a pointer to a literal, because mkstemp replaces the six X in
       place with the name it chose. */
    char path[] = "/tmp/zal-c-interface-XXXXXX";
    const char* files[1];
    char value[16];
    zal_library* first = open_test_project();
    zal_library* second = open_test_project();
    zal_library* none = NULL;
    zal_library* listed = NULL;
    FILE* file = NULL;
    int fd = -1;

    /* If the two handles shared a target, the second would read 111 here and not the original 1. */
    CHECK_CODE(first, zal_write_item(first, "Pieces[1]", (const char* const[]){"111"}, 1), 0);
    CHECK_CODE(second, zal_read_item(second, "Pieces[1]", value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "1");
    /* The second handle is used once more after this, to show that destroying one handle takes
       nothing away from the other. */
    zal_destroy(first);
    CHECK_CODE(second, zal_read_item(second, "Pieces[1]", value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "1");
    zal_destroy(second);

    fd = mkstemp(path);
    CHECK(fd >= 0);
    /* From here the stream owns the descriptor, so fclose closes both and fd must not be closed
       separately. */
    file = fdopen(fd, "w");
    /* fclose also writes out what is still buffered, so it has to come before the handle that
       reads the file is created. */
    CHECK(file != NULL && fputs(resources, file) >= 0 && fclose(file) == 0);
    files[0] = path;
    CHECK_CODE(NULL, zal_create_with_resource_files(&listed, files, 1), 0);
    /* NULL with a count of 0 is a valid empty list, in contrast to NULL with a count of 1 below. */
    CHECK_CODE(NULL, zal_create_with_resource_files(&none, NULL, 0), 0);
    CHECK_CODE(listed, zal_load_symbols(listed, ZAL_TEST_SYMBOLS_FILE), 0);
    CHECK_CODE(none, zal_load_symbols(none, ZAL_TEST_SYMBOLS_FILE), 0);
    CHECK_CODE(listed, zal_open(listed, "{11111111-2222-3333-4444-555555555555}"), 0);
    /* The same identifier is unknown to the handle without files, so the success above came from
       the file. */
    CHECK_CODE(none, zal_open(none, "{11111111-2222-3333-4444-555555555555}"),
               ZAL_UNKNOWN_RESOURCE);
    CHECK_CODE(none, zal_open(none, kTestTarget), 0); /* the built-in one is always there */
    zal_destroy(listed);
    zal_destroy(none);
    remove(path);

    files[0] = "bad\xff";
    /* Any non-NULL pointer would do as a marker; it is compared but not followed. */
    listed = (zal_library*)files; /* set to NULL on failure */
    CHECK_CODE(NULL, zal_create_with_resource_files(&listed, files, 1), ZAL_BAD_ARGUMENT);
    CHECK(listed == NULL);
    files[0] = NULL;
    CHECK_CODE(NULL, zal_create_with_resource_files(&listed, files, 1), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_create_with_resource_files(&listed, NULL, 1), ZAL_BAD_ARGUMENT);
}

/* ---- reading many items together ------------------------------------------------------ */

static const char* const kManyItems[] = {"Seconds",    "Pieces[1..8]", "Offset[2,1]",
                                         "Position@2", "OS.par01",     "Pieces[9]"};
/* Six. The positions matter: check_many_values asks for the items by index, and Pieces[9] is the
   only one that fails while the test project is open, hence the failed count of 1 in the tests
   below. */
enum { kManyCount = sizeof kManyItems / sizeof kManyItems[0] };

/* The items of kManyItems but Seconds (which counts) as the test project serves them, and the
 * failure of Pieces[9]. */
static void check_many_values(zal_library* lib, zal_read_plan* plan) {
    /* Indexed like kManyItems; the first two are NULL because items 0 and 1 have checks of their
       own. The plan must have been read with the resource open and the target's values still as
       the project sets them. */
    static const char* const elements[] = {NULL, NULL, "21", "-2.25", "42"};
    char value[64];
    size_t length = 0;
    size_t i;

    CHECK_CODE(lib, zal_read_many_value(plan, 0, value, sizeof value, &length), 0);
    /* The value of a running counter is not known beforehand, so only digits over the whole length
       are required, and at least one. */
    CHECK(length > 0 && strspn(value, "0123456789") == length);
    memset(value, 'x', sizeof value);
    CHECK_CODE(lib, zal_read_many_value(plan, 1, value, sizeof value, &length), 0);
    CHECK(length == sizeof kAllPieces - 1 && memcmp(value, kAllPieces, sizeof kAllPieces) == 0);
    for (i = 2; i < 5; ++i) {
        CHECK_CODE(lib, zal_read_many_value(plan, i, value, sizeof value, &length), 0);
        CHECK_TEXT(value, elements[i]);
        CHECK(length == strlen(elements[i]));
    }
    /* The failed item: its own code and text, the buffer and length left alone. */
    strcpy(value, "unchanged");
    length = 77;
    /* A failed item does not fail the read of the plan. Its code is kept with the item and comes
       out here, when its value is asked for; that call also sets the last error text. */
    CHECK_CODE(lib, zal_read_many_value(plan, 5, value, sizeof value, &length),
               ZAL_INDEX_OUT_OF_BOUNDS);
    CHECK_TEXT(last_error(lib), "ReadArrayElement Pieces[9]: index 9 out of bounds 1..8");
    CHECK_TEXT(value, "unchanged");
    CHECK(length == 77);
}

/* A plan read cycle after cycle gives each item what its own read gives; on the built-in target,
 * which has no registers, every item is one request, merged or not. */
static void test_read_many(void) {
    /* Both settings have to give the same values and the same number of requests on this target. */
    static const int32_t flags[] = {0, ZAL_READ_MANY_NO_MERGE};
    char value[64];
    /* Starts at 99, a count no plan here can reach, so that the 1 found later must have been
       written. */
    size_t failed = 99;
    size_t i;
    zal_library* lib = open_test_project();
    zal_read_plan* plan = NULL;

    for (i = 0; i < sizeof flags / sizeof flags[0]; ++i) {
        plan = NULL;
        CHECK_CODE(lib,
                   zal_read_many_prepare(lib, kManyItems, kManyCount, ZAL_READ_MANY_DEFAULT_GAP,
                                         (uint32_t)flags[i], &plan),
                   0);
        /* Preparing sends nothing: the number of requests stays 0 until the first read. */
        CHECK(plan != NULL && zal_read_many_requests(plan) == 0);
        CHECK_CODE(lib, zal_read_many(plan, &failed), 0);
        CHECK(failed == 1);
        /* One item failed, but the text is empty because the read as a whole succeeded. The item's
           text appears only when its value is asked for. */
        CHECK_TEXT(last_error(lib), "");
        CHECK(zal_read_many_requests(plan) == kManyCount);
        check_many_values(lib, plan);
        /* check_many_values ends with the failing item, so its text is the one that is stored
           here. */
        CHECK(strlen(last_error(lib)) > 0);
        /* zal_read_many_requests leaves the last error text as it is. */
        (void)zal_read_many_requests(plan);
        CHECK(strstr(last_error(lib), "Pieces[9]") != NULL);
        zal_read_many_free(plan);
    }

    /* A value stays as read until the next read: a write in between shows at the next read. */
    CHECK_CODE(lib, zal_read_many_prepare(lib, kManyItems, kManyCount, 0, 0, &plan), 0);
    /* NULL is allowed when the number of failed items is not wanted; each item's own code still
       tells. */
    CHECK_CODE(lib, zal_read_many(plan, NULL), 0);
    CHECK_CODE(lib, zal_write_item(lib, "Offset[2,1]", (const char* const[]){"-321"}, 1), 0);
    CHECK_CODE(lib, zal_read_many_value(plan, 2, value, sizeof value, NULL), 0);
    /* The target already holds -321. The plan answers from what its last read stored, without
       asking the target again. */
    CHECK_TEXT(value, "21");
    CHECK_CODE(lib, zal_read_many(plan, &failed), 0);
    CHECK_CODE(lib, zal_read_many_value(plan, 2, value, sizeof value, NULL), 0);
    CHECK_TEXT(value, "-321");
    CHECK(failed == 1 && zal_read_many_requests(plan) == kManyCount);

    /* The buffer rule: size 0 asks for the length, too small cuts, the same value comes again. */
    CHECK_CODE(lib, zal_read_many_value(plan, 3, NULL, 0, &failed), ZAL_BUFFER_TOO_SMALL);
    /* The variable serves as the output length here and not as a count: 5 is the length of
       "-2.25". */
    CHECK(failed == 5);
    CHECK_TEXT(last_error(lib),
               "zal_read_many_value: the output takes 5 bytes and a NUL; the buffer holds 0");
    CHECK_CODE(lib, zal_read_many_value(plan, 3, value, 5, NULL), ZAL_BUFFER_TOO_SMALL);
    CHECK_TEXT(value, "-2.2");
    CHECK_CODE(lib, zal_read_many_value(plan, 1, value, 1, &failed), ZAL_BUFFER_TOO_SMALL);
    CHECK(failed == 15 && value[0] == '\0');
    CHECK_CODE(lib, zal_read_many_value(plan, 3, value, 6, NULL), 0);
    CHECK_TEXT(value, "-2.25");
    zal_read_many_free(plan);
    zal_destroy(lib);
}

/* Bad input to the family: NULL pointers, counts of 0, malformed and non-UTF-8 items, options
 * outside their range, indexes past the list, a plan not read yet. Each refusal leaves *plan
 * NULL, names what is wrong and reads nothing. */
static void test_read_many_bad_input(void) {
    /* The count says how many entries are looked at; rows with fewer than three items are filled
       up with NULL. Items are numbered from 0. A NULL or non-UTF-8 item is reported under the
       function's name, a malformed one as items[i] with the parser's text. The largest gap allowed
       is 120, so one more gives 121. */
    static const struct {
        const char* items[3];
        size_t count;
        uint32_t max_gap;
        uint32_t flags;
        int32_t code;
        const char* error;
    } refused[] = {
        {{"Seconds", NULL}, 2, 8, 0, ZAL_BAD_ARGUMENT, "zal_read_many_prepare: the item 1 is NULL"},
        {{"Seconds", "Pieces[3]", "Sec\xffnds"},
         3,
         8,
         0,
         ZAL_BAD_ARGUMENT,
         "zal_read_many_prepare: the item 2 is not UTF-8: byte 0xFF at position 4 begins no "
         "UTF-8 character"},
        {{"Seconds", "Pieces["},
         2,
         8,
         0,
         ZAL_BAD_ITEM,
         "items[1]: item \"Pieces[\": expected index (a whole number) at the end"},
        {{""},
         1,
         8,
         0,
         ZAL_BAD_ITEM,
         "items[0]: item \"\": the item is empty; give a variable name such as Seconds, "
         "Pieces[3] or OS.par01"},
        {{"Seconds=5"},
         1,
         8,
         0,
         ZAL_BAD_ITEM,
         "items[0]: item \"Seconds=5\": \"=\" at position 8: a value is given only to write"},
        {{"Seconds"},
         1,
         ZAL_READ_MANY_LARGEST_GAP + 1,
         0,
         ZAL_BAD_ARGUMENT,
         "zal_read_many_prepare: max_gap 121 is larger than the largest hole a request bridges, "
         "120 registers"},
        {{"Seconds"}, 1, 8, 2, ZAL_BAD_ARGUMENT, "zal_read_many_prepare: unknown flags 0x00000002"},
    };
    static const char* const one[] = {"Pieces[3]"};
    zal_library* lib = open_test_project();
    zal_read_plan* plan = NULL;
    /* A pointer that is not NULL and is only compared. Each refusal has to replace it with NULL,
       so that a caller does not read or free a plan that was not made. */
    zal_read_plan* marker = (zal_read_plan*)&plan;
    char value[16] = "unchanged";
    size_t length = 77;
    size_t failed = 77;
    size_t i;

    for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        /* Set again in each round, as the refusal before has left NULL and would hide a call that
           does not touch the variable. */
        plan = marker;
        CHECK_CODE(lib,
                   zal_read_many_prepare(lib, refused[i].items, refused[i].count,
                                         refused[i].max_gap, refused[i].flags, &plan),
                   refused[i].code);
        CHECK_TEXT(last_error(lib), refused[i].error);
        CHECK(plan == NULL);
    }
    plan = marker;
    CHECK_CODE(NULL, zal_read_many_prepare(NULL, one, 1, 8, 0, &plan), ZAL_BAD_ARGUMENT);
    /* The output is cleared even though the handle is NULL as well. */
    CHECK(plan == NULL);
    CHECK_CODE(lib, zal_read_many_prepare(lib, one, 1, 8, 0, NULL), ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib), "zal_read_many_prepare: the plan is NULL");
    CHECK_CODE(lib, zal_read_many_prepare(lib, NULL, 2, 8, 0, &plan), ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib), "zal_read_many_prepare: the items are NULL but their count is 2");
    CHECK(plan == NULL);

    /* NULL plans. */
    CHECK_CODE(NULL, zal_read_many(NULL, &failed), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_read_many_value(NULL, 0, value, sizeof value, &length), ZAL_BAD_ARGUMENT);
    CHECK(zal_read_many_requests(NULL) == 0);
    zal_read_many_free(NULL);
    /* Neither call with a NULL plan wrote through its good output pointer. */
    CHECK(failed == 77 && length == 77);

    /* No items: a plan that reads nothing; no list at all with the count 0. */
    CHECK_CODE(lib, zal_read_many_prepare(lib, NULL, 0, 8, 0, &plan), 0);
    CHECK_CODE(lib, zal_read_many(plan, &failed), 0);
    /* An empty plan is read successfully without a request, so a caller needs no special case for
       an empty list. Asking for a value is still an error, since no index is valid. */
    CHECK(failed == 0 && zal_read_many_requests(plan) == 0);
    CHECK_CODE(lib, zal_read_many_value(plan, 0, value, sizeof value, &length), ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib), "zal_read_many_value: index 0 is past the plan's 0 items");
    zal_read_many_free(plan);

    /* The largest gap and the flag are taken; a value before the first read, past the list, into a
     * NULL buffer with a size. */
    CHECK_CODE(lib,
               zal_read_many_prepare(lib, one, 1, ZAL_READ_MANY_LARGEST_GAP, ZAL_READ_MANY_NO_MERGE,
                                     &plan),
               0);
    /* Being prepared is not enough: a value exists only after a read, and the refusal differs from
       the code of an item that was read and failed. */
    CHECK_CODE(lib, zal_read_many_value(plan, 0, value, sizeof value, &length), ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib),
               "zal_read_many_value: the plan has not been read; zal_read_many "
               "reads it");
    CHECK_CODE(lib, zal_read_many(plan, NULL), 0);
    /* With one item the only valid index is 0, so 1 is the first one past the end. */
    CHECK_CODE(lib, zal_read_many_value(plan, 1, value, sizeof value, &length), ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib), "zal_read_many_value: index 1 is past the plan's 1 item");
    /* The largest size_t. A bounds check that added 1 to the index would wrap to 0 and let it
       through. */
    CHECK_CODE(lib, zal_read_many_value(plan, (size_t)-1, value, sizeof value, &length),
               ZAL_BAD_ARGUMENT);
    CHECK_CODE(lib, zal_read_many_value(plan, 0, NULL, 4, &length), ZAL_BAD_ARGUMENT);
    CHECK_TEXT(last_error(lib), "zal_read_many_value: the buffer is NULL but its size is 4");
    CHECK_TEXT(value, "unchanged");
    CHECK(length == 77);
    /* The refusals before this one harmed neither the plan nor its stored value. */
    CHECK_CODE(lib, zal_read_many_value(plan, 0, value, sizeof value, &length), 0);
    CHECK_TEXT(value, "3");
    zal_read_many_free(plan);
    zal_destroy(lib);
}

/* A plan reads what its handle has open when it reads: nothing before zal_open and after
 * zal_close, the resource again after zal_open and zal_load_symbols; after zal_destroy it refuses
 * every call and can still be freed. */
static void test_read_many_and_the_handle(void) {
    /* The same plan is kept through the whole group while the state of its handle changes around
       it. It must not be prepared again, as that would hide a plan that holds on to an earlier
       state. */
    zal_library* lib = NULL;
    zal_read_plan* plan = NULL;
    zal_read_plan* second = NULL;
    char value[64];
    size_t failed = 0;
    size_t i;

    CHECK_CODE(NULL, zal_create(&lib), 0);
    /* Works before any symbols are loaded, so preparing checks only the form of the items; whether
       the names exist shows at a read. */
    CHECK_CODE(lib, zal_read_many_prepare(lib, kManyItems, kManyCount, 8, 0, &plan), 0);
    /* Reading succeeds as a call even with nothing open. The trouble shows in the count, here all
       six, and in the code of each item. */
    CHECK_CODE(lib, zal_read_many(plan, &failed), 0);
    CHECK(failed == kManyCount);
    CHECK_CODE(lib, zal_read_many_value(plan, 2, value, sizeof value, NULL), ZAL_NOT_OPEN);
    CHECK(strlen(last_error(lib)) > 0);

    CHECK_CODE(lib, zal_load_symbols(lib, ZAL_TEST_SYMBOLS_FILE), 0);
    CHECK_CODE(lib, zal_open(lib, kTestTarget), 0);
    CHECK_CODE(lib, zal_read_many(plan, &failed), 0);
    /* Without being prepared again the plan finds the symbols and the resource, and only Pieces[9]
       still fails. */
    CHECK(failed == 1);
    check_many_values(lib, plan);

    CHECK_CODE(lib, zal_close(lib), 0);
    CHECK_CODE(lib, zal_read_many(plan, &failed), 0);
    CHECK(failed == kManyCount);
    /* Values from the earlier successful read must not be served after the close; every item has
       to give ZAL_NOT_OPEN, Pieces[9] included. */
    for (i = 0; i < kManyCount; ++i) {
        CHECK_CODE(lib, zal_read_many_value(plan, i, value, sizeof value, NULL), ZAL_NOT_OPEN);
    }

    CHECK_CODE(lib, zal_open(lib, kTestTarget), 0);
    /* This time the symbols are loaded while the resource is open, so the plan has to cope with
       symbols being replaced beneath it. */
    CHECK_CODE(lib, zal_load_symbols(lib, ZAL_TEST_SYMBOLS_FILE), 0);
    CHECK_CODE(lib, zal_read_many(plan, &failed), 0);
    CHECK(failed == 1);
    check_many_values(lib, plan);

    /* A second plan on the same handle; one freed before the handle, one after. */
    CHECK_CODE(lib, zal_read_many_prepare(lib, kManyItems + 1, 2, 8, 0, &second), 0);
    CHECK_CODE(lib, zal_read_many(second, &failed), 0);
    /* The second plan starts at index 1 and takes two items, Pieces[1..8] and Offset[2,1].
       Pieces[9] is not among them, so nothing fails. */
    CHECK(failed == 0);
    zal_read_many_free(second);
    /* Freeing one plan must leave the other on the same handle usable. */
    CHECK_CODE(lib, zal_read_many(plan, &failed), 0);
    /* The handle goes while the plan is still alive. From here on lib must not be used, which is
       why the checks below pass NULL to CHECK_CODE. */
    zal_destroy(lib);
    failed = 77;
    CHECK_CODE(NULL, zal_read_many(plan, &failed), ZAL_BAD_ARGUMENT);
    CHECK_CODE(NULL, zal_read_many_value(plan, 2, value, sizeof value, NULL), ZAL_BAD_ARGUMENT);
    /* The count keeps its marker, and the number of requests is 0 again although the plan had been
       read. */
    CHECK(failed == 77 && zal_read_many_requests(plan) == 0);
    /* The plan still belongs to the caller after its handle is gone and has to be freed here;
       zal_destroy does not do it. */
    zal_read_many_free(plan);
}

/* Exit status 0 means that the groups that ran had no failed check, 1 that a check or the setup
   failed, and 2 that no group has the given name. */
int main(int argc, char** argv) {
    /* A new test function runs only once it has an entry here; the name is what the command line
       is compared with. */
    static const struct {
        const char* name;
        void (*run)(void);
    } groups[] = {{"names", test_names},
                  {"open_and_close", test_open_and_close},
                  {"reads", test_reads},
                  {"ranges", test_ranges},
                  {"writes", test_writes},
                  {"library_failures", test_library_failures},
                  {"null_pointers", test_null_pointers},
                  {"not_utf8", test_not_utf8},
                  {"buffers", test_buffers},
                  {"malformed_items", test_malformed_items},
                  {"item_types", test_item_types},
                  {"handles_and_resources", test_handles_and_resources},
                  {"read_many", test_read_many},
                  {"read_many_bad_input", test_read_many_bad_input},
                  {"read_many_and_the_handle", test_read_many_and_the_handle}};
    size_t i;
    int ran = 0;
    for (i = 0; i < sizeof groups / sizeof groups[0]; ++i) {
        /* Without an argument every group runs. The test of argc comes first so that argv[1] is
           not compared when it is missing. */
        if (argc < 2 || strcmp(argv[1], groups[i].name) == 0) {
            groups[i].run();
            ++ran;
        }
    }
    /* Can happen only when a name was given, since without one all groups run, so argv[1] is valid
       in the message. A misspelled name must not pass as a success. */
    if (ran == 0) {
        fprintf(stderr, "no group %s\n", argv[1]);
        return 2;
    }
    if (failures > 0) {
        fprintf(stderr, "%d failed checks\n", failures);
        /* A fixed 1 and not the count: a parent process sees only the low 8 bits of the status, so
           256 failures would look like 0. */
        return 1;
    }
    return 0;
}
