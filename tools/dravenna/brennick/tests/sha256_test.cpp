/*
 * Checks the SHA-256 code against known digests in three ways: a message hashed in one call, the
 * same message fed in pieces, and a file read from disk. All three share one table of vectors, so
 * a wrong digest in one test alone points at buffering or file reading and not at the compression
 * itself.
 */
#include "sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

// The FIPS 180-4 examples, and messages that end just before, at and past
// the last byte that leaves room for the length in the final block.
const Vector VECTORS[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"55 bytes", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"56 bytes", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"63 bytes", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {"64 bytes", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"65 bytes", std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    {"119 bytes", std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {"120 bytes", std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    {"a million", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// Padding adds one marker byte and an 8-byte length. 55 + 9 fills one 64-byte block exactly, while
// 56 bytes spill into a second; 119 and 120 do the same around 128.
TEST(Sha256, KnownDigests) {
  for (const Vector& v : VECTORS) EXPECT_EQ(brennick::sha256_hex(v.message), v.digest) << v.name;
}

TEST(Sha256, AnySplitOfTheMessageGivesTheSameDigest) {
  for (const Vector& v : VECTORS) {
    // Leaves out the million-byte message, which would take a million updates in pieces of one
    // byte.
    if (v.message.size() > 200) continue;
    // Sizes on both sides of the 64-byte block, so that pieces fill the buffer partly, exactly and
    // past its end.
    for (size_t piece : {1, 3, 55, 63, 64, 65}) {
      brennick::Sha256 hash;
      // The last piece is cut short by substr: 119 bytes by 55 go in as 55, 55 and 9. The empty
      // message gets no update at all, so finish() must work on a fresh hash.
      for (size_t at = 0; at < v.message.size(); at += piece)
        hash.update(std::string_view(v.message).substr(at, piece));
      EXPECT_EQ(brennick::hex(hash.finish()), v.digest) << v.name << " in pieces of " << piece;
    }
  }
}

TEST(Sha256, FileDigestReadsTheWholeFile) {
  // The process id keeps test processes running at once from sharing a file.
  const auto file = std::filesystem::temp_directory_path() / ("brennick-sha-" + std::to_string(::getpid()));
  // Larger than one read, so the digest runs across reads.
  std::ofstream(file, std::ios::binary) << std::string(1000000, 'a');
  // The temporary stream was closed at the end of its statement, so the data is on file by now.
  // Index 10 is the million-byte vector and must follow any change to the table's order.
  EXPECT_EQ(brennick::sha256_hex_of_file(file).value(), VECTORS[10].digest);
  std::filesystem::remove(file);

  const auto missing = brennick::sha256_hex_of_file(file);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
  const auto folder = brennick::sha256_hex_of_file(std::filesystem::temp_directory_path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "a folder, not a file");
  // A device would be hashed for ever.
  const auto zero = brennick::sha256_hex_of_file("/dev/zero");
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error(), "a character device, not a file");
}

}  // namespace
