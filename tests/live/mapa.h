// A fresh directory for one test's files, and reading and writing whole
// files in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

// Gives a test a directory of its own and removes it with everything in it at the end of the
// scope, so no case sees files another one left. Tests pass bare names to the methods, which turn
// them into paths through v(); pot itself goes to the code under test.
struct Mapa {
  std::string pot;

  Mapa() {
    const char *tmp = getenv("SNEMKO_TEST_TMP");
    std::filesystem::path base = tmp != nullptr ? tmp : std::filesystem::temp_directory_path().string();
    std::filesystem::create_directories(base);
    std::string vzorec = (base / "nadaljevanjeXXXXXX").string();
    // mkdtemp overwrites the six X's in the buffer, so the string must be writable and pot is set
    // only afterwards.
    if (mkdtemp(vzorec.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    pot = vzorec;
  }
  ~Mapa() { std::filesystem::remove_all(pot); }

  std::string v(const std::string &ime) const { return pot + "/" + ime; }

  void zapisi(const std::string &ime, const std::string &besedilo) const {
    std::ofstream(v(ime), std::ios::binary) << besedilo;
  }

  std::string beri(const std::string &ime) const {
    std::ifstream f(v(ime), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // exists() follows links: a link with no target counts as absent here, though imena() still
  // lists its name.
  bool ima(const std::string &ime) const { return std::filesystem::exists(v(ime)); }

  std::set<std::string> imena() const {
    std::set<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(pot)) out.insert(e.path().filename().string());
    return out;
  }
};
