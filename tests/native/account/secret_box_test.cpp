// The key file and the sealed texts of the secrets at rest.
#include "core/secret_box.hpp"
#include "tests/native/persistence/harness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace skarvel::test {
namespace {

// Makes a key file, checks its mode and size, then seals a text and opens it again through a
// second box read from the same file. A box with another key, or a text that is not a whole sealed
// one, must give no value rather than throw.
TEST(SecretBox, KeyFileIsMadeOnceAndPrivate) {
  TempDir dir;
  const auto file = dir.path / "config" / "session.key";
  auto box = crypto::SecretBox::from_key_file(file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(st.st_size, 32);
  const std::string sealed = box->seal("jeton");
  EXPECT_NE(sealed, "jeton");
  EXPECT_NE(box->seal("jeton"), sealed) << "a fresh nonce each time";
  EXPECT_EQ(crypto::SecretBox::from_key_file(file)->open(sealed), "jeton") << "the same key next start";
  EXPECT_FALSE(crypto::SecretBox::random()->open(sealed));
  EXPECT_FALSE(box->open("jeton"));
  EXPECT_FALSE(box->open("sb1:!!"));
  // Four characters short, the sealed text must be refused as a whole, not opened in part.
  EXPECT_FALSE(box->open(sealed.substr(0, sealed.size() - 4)));

  ::chmod(file.c_str(), 0644);
  EXPECT_THROW((void)crypto::SecretBox::from_key_file(file), std::runtime_error) << "readable by others";
}

}  // namespace
}  // namespace skarvel::test
