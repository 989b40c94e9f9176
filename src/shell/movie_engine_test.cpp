#include "shell/movie_engine.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(MovieEngine, PlayerFlagsChosenById) {
  struct Case {
    int32_t id;
    uint32_t flags;
    int32_t texture;
  };
  const Case cases[] = {
      {1, 0x08, 66},  {2, 0x08, 61},   {3, 0x08, 66},   {4, 0x90, 0},   {0, 0x90, 0},
      {-1, 0x90, 0},  {100, 0x90, 0},  {101, 0x110, 0}, {999, 0x110, 0}, {1000, 0x90, 0},
  };
  for (const Case& c : cases) {
    MovieDefaults d = MovieDefaultsById(c.id);
    EXPECT_EQ(d.playerFlags, c.flags) << "player flags of id " << c.id;
    EXPECT_EQ(d.textureIndex, c.texture) << "texture of id " << c.id;
  }
}

}  // namespace
}  // namespace shell
