// A fresh directory for one case of the live recorder's unit tests, and the
// files in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <dirent.h>
#include <unistd.h>

// A new empty directory under the test's temporary directory.
inline std::string imenik_nov() {
  std::string pot = testing::TempDir() + "snemko_live_XXXXXX";
  if (mkdtemp(pot.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pot;
  return pot;
}

inline void datoteka_napisi(const std::string &pot, const std::string &besedilo) {
  std::ofstream(pot) << besedilo;
}

inline bool datoteka_je(const std::string &pot) { return access(pot.c_str(), F_OK) == 0; }

inline std::string datoteka_beri(const std::string &pot) {
  std::ifstream f(pot);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
