/*
 * Checks the helpers for Commodore DOS texts, file names and new images directly, with no drive or
 * bus running. Most tests walk a table and label each row, so a failure names its case. Names are
 * first padded to 16 bytes, and the wildcard matcher works on two such padded buffers. Parsing an
 * open request splits the raw name into name, mode, type and record length, and returns a DOS
 * error number or 0. Padded buffers and parsed requests belong to the caller, who frees them.
 */
#include "storage/cbmdisk.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/lib.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace {

// Numbers without a text of their own share one fallback, tried here with 35, 99 and 255. The text
// for 0 begins with a space, which is part of the expected result.
TEST(CbmDisk, ErrorTexts) {
  struct row_t {
    unsigned int number;
    const char *text;
  } rows[] = {
      {0, " OK"},           {1, "FILES SCRATCHED"},        {3, "UNIMPLEMENTED"},
      {20, "READ ERROR"},   {25, "WRITE ERROR"},           {26, "WRITE PROTECT ON"},
      {29, "DISK ID MISMATCH"}, {39, "SYNTAX ERROR"},      {50, "RECORD NOT RESENT"},
      {62, "FILE NOT FOUND"}, {66, "ILLEGAL TRACK OR SECTOR"}, {73, "VIRTUAL DRIVE EMULATION V2.2"},
      {74, "DRIVE NOT READY"}, {81, "PERMISSION DENIED"},
      {35, "UNKNOWN ERROR NUMBER"}, {99, "UNKNOWN ERROR NUMBER"}, {255, "UNKNOWN ERROR NUMBER"},
  };
  for (const auto &r : rows) EXPECT_STREQ(cbmdisk_error_text(r.number), r.text) << r.number;
}

// The type number is the index into the table. From 6 on the result is null, so a caller must test
// it before printing.
TEST(CbmDisk, FileTypeNames) {
  const char *names[] = {"DEL", "SEQ", "PRG", "USR", "REL", "CBM"};
  for (unsigned int t = 0; t < 6; t++) EXPECT_STREQ(cbmdisk_file_type_name(t), names[t]);
  EXPECT_EQ(cbmdisk_file_type_name(6), nullptr);
  EXPECT_EQ(cbmdisk_file_type_name(7), nullptr);
}

// The padded buffer is copied by its fixed length of 16, as it is filled to the end and not read
// as a C string, and is then freed.
std::string padded(const char *name, unsigned int length) {
  uint8_t *p = cbmdisk_pad_name(name, length);
  std::string s(reinterpret_cast<char *>(p), 16);
  mem_free(p);
  return s;
}

// The length argument decides, not the terminator: "ABC" with length 0 gives 16 padding bytes, and
// "AB*" with length 2 has no wildcard because the star lies past the end. A name of 18 characters
// is cut to its first 16.
TEST(CbmDisk, NamesPaddedWithShiftedSpace) {
  EXPECT_EQ(padded("AB", 2), "AB" + std::string(14, '\xA0'));
  EXPECT_EQ(padded("ABCDEFGHIJKLMNOPQR", 18), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(padded("ABC", 0), std::string(16, '\xA0'));
  EXPECT_EQ(cbmdisk_has_wildcards("AB*", 3), 1);
  EXPECT_EQ(cbmdisk_has_wildcards("A?B", 3), 1);
  EXPECT_EQ(cbmdisk_has_wildcards("AB*", 2), 0);
  EXPECT_EQ(cbmdisk_has_wildcards("ABC", 3), 0);
}

// A question mark also matches a padding byte, so "AB?" matches "AB". It does not match "ABCD",
// where the fourth position compares padding with D. An empty pattern is all padding and so
// matches just the empty name.
TEST(CbmDisk, WildcardMatches) {
  struct row_t {
    const char *pattern, *name;
    int match;
  } rows[] = {
      {"*", "ANYTHING", 1},   {"*", "", 1},         {"A*", "ALPHA", 1},  {"A*", "A", 1},
      {"A*", "BETA", 0},      {"A", "A", 1},        {"A", "AB", 0},      {"AB", "A", 0},
      {"AB?", "AB", 1},       {"AB?", "ABC", 1},    {"AB?", "ABCD", 0},  {"?", "", 1},
      {"A?C", "ABC", 1},      {"A?C", "ABD", 0},    {"", "", 1},         {"", "A", 0},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", 1},  {"????????????????", "X", 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.pattern) + " / " + r.name);
    uint8_t *p = cbmdisk_pad_name(r.pattern, static_cast<unsigned int>(std::strlen(r.pattern)));
    uint8_t *n = cbmdisk_pad_name(r.name, static_cast<unsigned int>(std::strlen(r.name)));
    EXPECT_EQ(cbmdisk_match_wildcard(p, n), r.match);
    mem_free(p);
    mem_free(n);
  }
}

// One open request and what parsing must make of it. The full name is a std::string with its own
// length because record length bytes and zeros may follow the text.
struct parse_row_t {
  const char *label;
  std::string full;
  unsigned int secondary;
  int result;
  const char *name;
  unsigned int mode, type, record_length;
};

// The secondary address overrides the letters: "NAME,R" on 1 becomes a PRG write, while "NAME,S,W"
// on 0 becomes a read that keeps the type SEQ. A write without a type becomes SEQ on 5 but PRG on
// 1. For REL files the byte 0xFE gives record length 254, and 0xFF is refused with 51 and leaves
// the length 0.
TEST(CbmDisk, OpenNameParsing) {
  const unsigned R = CBMDISK_MODE_READ, W = CBMDISK_MODE_WRITE, A = CBMDISK_MODE_APPEND;
  const parse_row_t rows[] = {
      {"seq write", "0:DATA,S,W", 2, 0, "DATA", W, CBMDISK_FILE_TYPE_SEQ, 0},
      {"dollar alone", "$", 0, 0, "", R, 0, 0},
      {"dollar pattern", "$0:A*", 0, 0, "A*", R, 0, 0},
      {"plain name", "NAME", 2, 0, "NAME", R, 0, 0},
      {"replace prefix", "@0:NAME", 2, 0, "NAME", R, 0, 0},
      {"drive number", "1:PROG,P,R", 3, 0, "PROG", R, CBMDISK_FILE_TYPE_PRG, 0},
      {"rel too short", std::string("REL,L,\x01", 7), 2, 51, "REL", R, CBMDISK_FILE_TYPE_REL, 0},
      {"rel longest", std::string("REL,L,\xFE", 8), 2, 0, "REL", R, CBMDISK_FILE_TYPE_REL, 254},
      {"rel 255", std::string("REL,L,\xFF", 8), 2, 51, "REL", R, CBMDISK_FILE_TYPE_REL, 0},
      {"rel without length byte", "REL,L,", 2, 51, "REL", R, CBMDISK_FILE_TYPE_REL, 0},
      {"rel without comma", "REL,L", 2, 0, "REL", R, CBMDISK_FILE_TYPE_REL, 0},
      {"trailing comma", "NAME,", 2, 31, "NAME", R, 0, 0},
      {"append then junk", "NAME,A,X", 2, 31, "NAME", A, 0, 0},
      {"unknown letter", "NAME,X", 2, 0, "NAME", R, 0, 0},
      {"sa 1 forces write", "NAME,R", 1, 0, "NAME", W, CBMDISK_FILE_TYPE_PRG, 0},
      {"sa 0 forces read", "NAME,S,W", 0, 0, "NAME", R, CBMDISK_FILE_TYPE_SEQ, 0},
      {"write without type", "NAME,W", 5, 0, "NAME", W, CBMDISK_FILE_TYPE_SEQ, 0},
      {"sa 1 no options", "GAME", 1, 0, "GAME", W, CBMDISK_FILE_TYPE_PRG, 0},
      {"append usr", "LOG,U,A", 4, 0, "LOG", A, CBMDISK_FILE_TYPE_USR, 0},
      {"words as options", "FILE,SEQ,WRITE", 2, 0, "FILE", W, CBMDISK_FILE_TYPE_SEQ, 0},
      {"empty", "", 2, 34, "", R, 0, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.label);
    cbmdisk_open_request_t req = {};
    req.full_name = reinterpret_cast<const uint8_t *>(r.full.data());
    req.full_name_length = static_cast<unsigned int>(r.full.size());
    req.secondary = r.secondary;
    EXPECT_EQ(cbmdisk_parse_open_name(&req), r.result);
    // Only the empty name (34) leaves the name null. Errors 31 and 51 still hand back a name, so
    // the request is freed after a failure too.
    if (r.result != 34) {
      ASSERT_NE(req.name, nullptr);
      EXPECT_STREQ(req.name, r.name);
      EXPECT_EQ(req.name_length, std::strlen(r.name));
      EXPECT_EQ(req.file_type, r.type);
    } else {
      EXPECT_EQ(req.name, nullptr);
    }
    EXPECT_EQ(req.mode, r.mode);
    EXPECT_EQ(req.record_length, r.record_length);
    cbmdisk_open_request_free(&req);
  }
  // A request with a null pointer and length 0 gives the same error as an empty name.
  cbmdisk_open_request_t none = {};
  EXPECT_EQ(cbmdisk_parse_open_name(&none), 34);
}

TEST(CbmDisk, CreateImageByType) {
  disk_image_init();
  std::string dir = okra_test::scratch_dir();
  EXPECT_EQ(cbmdisk_create_image((dir + "/a.d64").c_str(), 1541), 0);
  EXPECT_EQ(okra_test::read_file(dir + "/a.d64").size(), 174848u);
  // An unknown type must fail before a file is created, so nothing is left on disk.
  EXPECT_EQ(cbmdisk_create_image((dir + "/a.xyz").c_str(), 1234), -1);
  EXPECT_FALSE(okra_test::file_exists(dir + "/a.xyz"));
  // A new TAP: the header of version 1 with a data size of 4, then four zero bytes.
  EXPECT_EQ(cbmdisk_create_image((dir + "/a.tap").c_str(), 1531), 0);
  // The length is given because the zeros would otherwise end the string: 12 bytes of signature,
  // the version with 3 zeros, the size 4 in 4 bytes with the low byte first, and 4 data bytes make
  // 24.
  EXPECT_EQ(okra_test::read_file(dir + "/a.tap"), std::string("C64-TAPE-RAW\x01\0\0\0\x04\0\0\0\0\0\0\0", 24));
}

}  // namespace
