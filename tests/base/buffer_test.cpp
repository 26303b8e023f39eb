/*
 * Pins down how TcvBuffer keeps its storage, Capacity and Length in step. Two families of calls
 * are contrasted: SetText, SetBytes and Assign replace the storage and so change Capacity, while
 * SetString, PutBytes and PutText write into what is there and either refuse or cut text that does
 * not fit. Checks on View see only the first Length bytes; checks through the helper see the whole
 * storage, including terminators and leftovers.
 */
#include "engine/base/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Returns all Capacity bytes, also those beyond Length, so stale or zero bytes show up in a
// comparison. A buffer without storage gives an empty string.
std::string Bytes(const TcvBuffer& b) {
  return b.Data ? std::string(reinterpret_cast<const char*>(b.Data.get()), b.Capacity) : "";
}

TEST(Buffer, InitAllocatesZeroFilled) {
  TcvBuffer b(5);
  EXPECT_EQ(b.ObjType, otCollection);
  EXPECT_EQ(b.Capacity, 5);
  EXPECT_EQ(b.Length, 0);
  EXPECT_EQ(Bytes(b), std::string(5, '\0'));

  TcvBuffer empty;
  EXPECT_EQ(empty.Data, nullptr);
  EXPECT_EQ(empty.Capacity, 0);
}

TEST(Buffer, AssignCopiesCapacityBytesAndLength) {
  TcvBuffer src(6);
  src.PutText("abc");
  TcvBuffer dst;
  dst.SetText("longer text");
  // A null source is refused and the old contents stay, whereas an empty buffer as source, further
  // down, is accepted and drops the storage.
  EXPECT_FALSE(dst.Assign(nullptr));
  EXPECT_EQ(dst.View(), "longer text");
  ASSERT_TRUE(dst.Assign(&src));
  EXPECT_EQ(dst.Capacity, 6);
  EXPECT_EQ(dst.Length, 3);
  EXPECT_EQ(Bytes(dst), std::string("abc\0\0\0", 6));
  EXPECT_NE(dst.Data.get(), src.Data.get());
  // Assigning a buffer to itself must not free the bytes before they are copied.
  EXPECT_TRUE(dst.Assign(&dst));
  EXPECT_EQ(dst.View(), "abc");

  TcvBuffer none;
  ASSERT_TRUE(dst.Assign(&none));
  EXPECT_EQ(dst.Data, nullptr);
  EXPECT_EQ(dst.Capacity, 0);
  EXPECT_EQ(dst.Length, 0);
}

TEST(Buffer, Clear) {
  TcvBuffer b(4);
  b.PutText("ab");
  b.Clear();
  EXPECT_EQ(b.Data, nullptr);
  EXPECT_EQ(b.Capacity, 0);
  EXPECT_EQ(b.Length, 0);
}

TEST(Buffer, SetTextReallocatesWithTerminator) {
  TcvBuffer b(2);
  EXPECT_FALSE(b.SetText(nullptr));
  EXPECT_EQ(b.Capacity, 2);
  ASSERT_TRUE(b.SetText("hello"));
  EXPECT_EQ(b.Length, 5);
  EXPECT_EQ(b.Capacity, 6);
  EXPECT_EQ(Bytes(b), std::string("hello\0", 6));
  ASSERT_TRUE(b.SetText(""));
  EXPECT_EQ(b.Length, 0);
  EXPECT_EQ(b.Capacity, 1);
}

// Capacity is at most 0xFFFF and includes the terminator, so 70000 characters are cut to 0xFFFE
// and the zero lands at index 0xFFFE.
TEST(Buffer, SetTextCutsToSixteenBits) {
  const std::string huge(70000, 'x');
  TcvBuffer b;
  ASSERT_TRUE(b.SetText(huge.c_str()));
  EXPECT_EQ(b.Length, 0xFFFE);
  EXPECT_EQ(b.Capacity, 0xFFFF);
  EXPECT_EQ(b.Data[0xFFFE], 0);
}

TEST(Buffer, SetBytes) {
  TcvBuffer b(10);
  EXPECT_FALSE(b.SetBytes(nullptr, 3));
  EXPECT_EQ(b.Capacity, 10);
  // No terminator is added, so Capacity equals the count, and the embedded zero is kept as data.
  ASSERT_TRUE(b.SetBytes("a\0c", 3));
  EXPECT_EQ(b.Capacity, 3);
  EXPECT_EQ(b.Length, 3);
  EXPECT_EQ(b.View(), std::string("a\0c", 3));
  ASSERT_TRUE(b.SetBytes("x", 0));
  EXPECT_EQ(b.Capacity, 0);
  EXPECT_EQ(b.Data, nullptr);
}

TEST(Buffer, SetStringUsesExistingStorage) {
  TcvBuffer b(4);
  const uint8_t* storage = b.Data.get();
  ASSERT_TRUE(b.SetString("abcd"));
  EXPECT_EQ(b.Data.get(), storage);
  EXPECT_EQ(b.View(), "abcd");
  EXPECT_FALSE(b.SetString("abcde"));
  EXPECT_EQ(b.View(), "abcd");
  ASSERT_TRUE(b.SetString("z"));
  EXPECT_EQ(b.Length, 1);
  // Only the first byte was overwritten: the old "bcd" remains after Length, with no terminator
  // between.
  EXPECT_EQ(Bytes(b), "zbcd");

  // Without storage the room is zero: an empty string still fits, one character does not.
  TcvBuffer none;
  EXPECT_TRUE(none.SetString(""));
  EXPECT_FALSE(none.SetString("a"));
}

TEST(Buffer, PutBytesCutsToCapacity) {
  TcvBuffer b(3);
  EXPECT_FALSE(b.PutBytes(nullptr, 2));
  ASSERT_TRUE(b.PutBytes("abcdef", 6));
  EXPECT_EQ(b.Length, 3);
  EXPECT_EQ(b.Capacity, 3);
  EXPECT_EQ(b.View(), "abc");
  ASSERT_TRUE(b.PutBytes("z", 1));
  EXPECT_EQ(b.View(), "z");
}

TEST(Buffer, PutText) {
  TcvBuffer b(4);
  b.PutText("ab");
  EXPECT_EQ(b.Length, 2);
  EXPECT_EQ(Bytes(b), std::string("ab\0\0", 4));
  b.PutText("abcdef");  // cut to Capacity - 1, still terminated
  EXPECT_EQ(b.Length, 3);
  EXPECT_EQ(b.Capacity, 4);
  EXPECT_EQ(Bytes(b), std::string("abc\0", 4));
  b.PutText(nullptr);
  EXPECT_EQ(b.Length, 0);
  EXPECT_EQ(b.Data[0], 0);

  TcvBuffer fresh;  // no storage: behaves as SetText
  fresh.PutText("xyz");
  EXPECT_EQ(fresh.Capacity, 4);
  EXPECT_EQ(fresh.Length, 3);
  // Null text on a buffer without storage allocates nothing, not even a terminator.
  fresh.Clear();
  fresh.PutText(nullptr);
  EXPECT_EQ(fresh.Capacity, 0);
}

TEST(Buffer, GetText) {
  TcvBuffer b(8);
  b.PutBytes("abcdefgh", 5);
  char dest[16];
  // The fill proves that GetText writes the terminator itself, after Length (5) bytes and not
  // after Capacity (8).
  std::memset(dest, 'x', sizeof dest);
  EXPECT_EQ(b.GetText(dest), dest);
  EXPECT_STREQ(dest, "abcde");
  EXPECT_EQ(b.GetText(nullptr), nullptr);

  TcvBuffer none;
  EXPECT_STREQ(none.GetText(dest), "");
}

TEST(Buffer, UpperCaseUsesAnsiMapping) {
  TcvBuffer b(8);
  b.PutBytes("ab\xe9\xff\x82z", 6);
  b.Length = 5;  // the last byte is outside the text
  b.UpperCase();
  // 0xE9 and 0xFF have capitals in the ANSI mapping, 0x82 has none and stays. The z at index 5
  // lies beyond Length and is left alone.
  EXPECT_EQ(Bytes(b), std::string("AB\xC9\x9F\x82z\0\0", 8));
  TcvBuffer none;
  none.UpperCase();
}

}  // namespace
