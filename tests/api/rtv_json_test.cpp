#include "api/rtv_json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/records.h"

namespace {

constexpr rtv_json_vrstica title_row = {"\"title\"",
                                        9,
                                        '"',
                                        "m->naslov",
                                        371,
                                        "[OPOZORILO] %s@%s:371 RTV_JSON: napaka pri: m->naslov\n",
                                        "[HROSC] %s@%s:371 RTV_JSON: m->naslov => %s\n"};
constexpr rtv_json_vrstica genre_row = {"\"genre\"",
                                        9,
                                        ']',
                                        "m->zanri",
                                        374,
                                        "[OPOZORILO] %s@%s:374 RTV_JSON: napaka pri: m->zanri\n",
                                        "[HROSC] %s@%s:374 RTV_JSON: m->zanri => %s\n"};
constexpr rtv_json_vrstica duration_row = {"\"duration\"",
                                           12,
                                           '"',
                                           "m->dolzina",
                                           379,
                                           "[OPOZORILO] %s@%s:379 RTV_JSON: napaka pri: m->dolzina\n",
                                           "[HROSC] %s@%s:379 RTV_JSON: m->dolzina => %u\n"};
constexpr rtv_json_vrstica http_row = {"\"http\"",
                                       8,
                                       '"',
                                       "m->posnetek_url",
                                       426,
                                       "[OPOZORILO] %s@%s:426 RTV_JSON: napaka pri: m->posnetek_url\n",
                                       "[HROSC] %s@%s:426 RTV_JSON: m->posnetek_url => %s\n"};
static_assert(rtv_json_vrstica_ok(title_row, false));
static_assert(rtv_json_vrstica_ok(genre_row, false));
static_assert(rtv_json_vrstica_ok(duration_row, true));
static_assert(!rtv_json_vrstica_ok(duration_row, false));
static_assert(rtv_json_vrstica_ok(http_row, false));
// A row whose message carries another line number, or whose offset is off,
// does not pass.
static_assert(!rtv_json_vrstica_ok({"\"title\"", 9, '"', "m->naslov", 372, title_row.opozorilo,
                                    title_row.sled},
                                   false));
static_assert(!rtv_json_vrstica_ok({"\"title\"", 8, '"', "m->naslov", 371, title_row.opozorilo,
                                    title_row.sled},
                                   false));

struct scan {
  int result;
  std::string value;  // the text target afterwards
  uint64_t capacity;
  std::string err;
};

scan run_text(const std::string &json, const rtv_json_vrstica &row, bool restricted = false,
              uint64_t *depth = nullptr) {
  std::vector<char> buf(json.begin(), json.end());
  buf.push_back('\0');
  char *text = nullptr;
  uint64_t capacity = 0;
  EXPECT_EQ(besedilo_novo(&text, &capacity), 0);
  rtv_json_stanje s = {};
  if (depth != nullptr) s.RTV_JSON_globina = *depth;
  testing::internal::CaptureStderr();
  const rtv_json_cilj cilj = {&text, &capacity, nullptr};
  const int r = restricted
                    ? RTV_JSON_v_objektu("proc", buf.data(), json.size(), row, cilj, &s, "addaptiveMedia")
                    : RTV_JSON("proc", buf.data(), json.size(), row, cilj, &s);
  scan out = {r, text, capacity, testing::internal::GetCapturedStderr()};
  EXPECT_EQ(std::string(buf.data(), json.size()), json) << "the text is unchanged";
  if (depth != nullptr) *depth = s.RTV_JSON_globina;
  free(text);
  return out;
}

TEST(RtvJson, PlainFormTextValues) {
  const std::string stored = "[HROSC] proc@snemko:371 RTV_JSON: m->naslov => ";
  const std::string warned = "[OPOZORILO] proc@snemko:371 RTV_JSON: napaka pri: m->naslov\n";
  const struct {
    const char *what, *json;
    int result;
    const char *value;
    uint64_t capacity;
    std::string err;
  } cases[] = {
      {"simple", R"({"title":"Dnevnik","x":"y"})", 0, "Dnevnik", 136, stored + "Dnevnik\n"},
      {"first of two", R"({"title":"A","title":"B"})", 0, "A", 130, stored + "A\n"},
      {"first lacks its end, second not tried", R"({"title":)", 2, "", 128, warned},
      {"capital letter not found", R"({"Title":"A"})", 1, "", 128, ""},
      {"inside a longer key", R"({"subtitle":"S","title":"T"})", 0, "T", 130, stored + "T\n"},
      {"only inside a longer key", R"({"subtitle":"S"})", 1, "", 128, ""},
      {"escaped quote ends the value", R"({"title":"a\"b"})", 0, "a\\", 131, stored + "a\\\n"},
      {"backslash-u kept", R"({"title":"\u010d"})", 0, "\\u010d", 135, stored + "\\u010d\n"},
      {"empty value", R"({"title":""})", 0, "", 129, stored + "\n"},
      {"key ends the text", R"({"title")", 2, "", 128, warned},
      {"key and one character", R"({"title":)", 2, "", 128, warned},
      {"blank after colon shifts the start", R"({"title": "A"})", 0, "", 129, stored + "\n"},
  };
  for (const auto &c : cases) {
    const scan s = run_text(c.json, title_row);
    EXPECT_EQ(s.result, c.result) << c.what;
    EXPECT_EQ(s.value, c.value) << c.what;
    EXPECT_EQ(s.capacity, c.capacity) << c.what;
    EXPECT_EQ(s.err, c.err) << c.what;
  }
}

TEST(RtvJson, FirstOccurrenceWithoutEndIsNotRetried) {
  // The search for the end character stops at the zero byte after the first
  // key; the second key, whose value would be whole, is not tried.
  static constexpr char text[] = "{\"title\":\"\0\",\"title\":\"B\"}";
  const scan s = run_text(std::string(text, sizeof(text) - 1), title_row);
  EXPECT_EQ(s.result, RTV_JSON_NI_KONCA);
  EXPECT_EQ(s.value, "");
  EXPECT_EQ(s.err, "[OPOZORILO] proc@snemko:371 RTV_JSON: napaka pri: m->naslov\n");
}

TEST(RtvJson, ListValueEndsAtBracket) {
  const scan s = run_text(R"({"genre":["news","sport"],"x":"y"})", genre_row);
  EXPECT_EQ(s.value, "\"news\",\"sport\"");
  EXPECT_EQ(s.err, "[HROSC] proc@snemko:374 RTV_JSON: m->zanri => \"news\",\"sport\"\n");
}

TEST(RtvJson, NumberValues) {
  const struct {
    const char *what, *json;
    int result;
    uint32_t value;
  } cases[] = {
      {"quoted", R"({"duration":"3600"})", 0, 3600},
      {"unquoted, read whole", R"({"duration":3600,"x":"y"})", 0, 3600},
      {"unquoted negative", R"({"duration":-1,"x":"y"})", 0, 4294967295u},
      {"unquoted without any quote behind", R"({"duration":3600})", 2, 7},
      {"not a number", R"({"duration":"abc"})", 0, 0},
      {"low 32 bits", R"({"duration":"4294967297"})", 0, 1},
  };
  for (const auto &c : cases) {
    std::vector<char> buf(c.json, c.json + strlen(c.json) + 1);
    uint32_t value = 7;
    rtv_json_stanje s = {};
    testing::internal::CaptureStderr();
    const int r = RTV_JSON("proc", buf.data(), strlen(c.json), duration_row, {nullptr, nullptr, &value}, &s);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(value, c.value) << c.what;
    if (r == 0) {
      EXPECT_EQ(err, "[HROSC] proc@snemko:379 RTV_JSON: m->dolzina => " + std::to_string(c.value) + "\n")
          << c.what;
    }
  }
}

TEST(RtvJson, RestrictedForm) {
  const struct {
    const char *what, *json;
    uint64_t depth_before;
    int result;
    const char *value;
    uint64_t depth_after;
  } cases[] = {
      {"inside", R"({"a":"b","addaptiveMedia":{"http":"http://in"},"http":"http://out"})", 0, 0, "http://in",
       1},
      {"only before the brace", R"({"http":"http://out","addaptiveMedia":{"x":"y"}})", 0, 1, "", 0},
      {"only after the first }", R"({"addaptiveMedia":{"n":{"a":"b"},"http":"http://late"}})", 0, 1, "", 0},
      {"brace among the first 16 characters", R"(addaptiveMedia:{"http":"http://x"})", 0, 1, "", 0},
      {"name at the very start", R"(addaptiveMedia":{"http":"http://x"})", 0, 0, "http://x", 1},
      {"depth carried in from an earlier search", R"({"http":"http://x"})", 1, 0, "http://x", 1},
      {"no object at all", R"({"http":"http://x"})", 0, 1, "", 0},
  };
  for (const auto &c : cases) {
    uint64_t depth = c.depth_before;
    const scan s = run_text(c.json, http_row, true, &depth);
    EXPECT_EQ(s.result, c.result) << c.what;
    EXPECT_EQ(s.value, c.value) << c.what;
    EXPECT_EQ(depth, c.depth_after) << c.what;
  }
}

TEST(RtvJson, NothingReadBeyondTheCount) {
  // The count, not the terminator, bounds the key search.
  const std::string json = R"({"title":"A"})";
  std::vector<char> buf(json.begin(), json.end());
  buf.push_back('\0');
  char *text = nullptr;
  uint64_t capacity = 0;
  ASSERT_EQ(besedilo_novo(&text, &capacity), 0);
  rtv_json_stanje s = {};
  EXPECT_EQ(RTV_JSON("proc", buf.data(), 5, title_row, {&text, &capacity, nullptr}, &s), RTV_JSON_NI_KLJUCA);
  free(text);
}

}  // namespace
