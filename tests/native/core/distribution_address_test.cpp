// The pilot's distribution address: only https origins (with an optional path) pass, made
// canonical; the address in effect falls back to the built-in one.
#include "core/distribution_address.hpp"

#include <gtest/gtest.h>

namespace {

using namespace skarvel;

TEST(DistributionAddress, CanonicalHttpsOnly) {
  const struct {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"https://cartes.club.fr", "https://cartes.club.fr"},
      {"  https://cartes.club.fr///  ", "https://cartes.club.fr"},
      {"https://storage.googleapis.com/mon-bucket/", "https://storage.googleapis.com/mon-bucket"},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"http://cartes.club.fr", nullptr},
      {"HTTPS://cartes.club.fr", nullptr},
      {"cartes.club.fr", nullptr},
      {"https://", nullptr},
      {"https:///chemin", nullptr},
      {"https://:443", nullptr},
      {"https://user:pass@cartes.club.fr", nullptr},
      {"https://cartes.club.fr/?x=1", nullptr},
      {"https://cartes.club.fr/#f", nullptr},
      {"https://cartes.club.fr//double", nullptr},
      {"https://cartes.club.fr/a b", nullptr},
      {"https://cartes.club.fr\\x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    if (c.out) {
      EXPECT_EQ(normalize_distribution_address(c.in), c.out);
    } else {
      EXPECT_THROW((void)normalize_distribution_address(c.in), std::runtime_error);
    }
  }
}

TEST(DistributionAddress, ChosenAddressOrBuiltIn) {
  Endpoints e;
  e.distribution = "https://data.example";
  set_distribution_address(DistributionKind::map, "");
  set_distribution_address(DistributionKind::weather, "");
  EXPECT_EQ(distribution_origin(e, DistributionKind::map), "https://data.example");
  set_distribution_address(DistributionKind::map, "https://cartes.club.fr");
  EXPECT_EQ(distribution_origin(e, DistributionKind::map), "https://cartes.club.fr");
  EXPECT_EQ(distribution_origin(e, DistributionKind::weather), "https://data.example");
  set_distribution_address(DistributionKind::map, "");
  EXPECT_EQ(distribution_origin(e, DistributionKind::map), "https://data.example");
}

}  // namespace
