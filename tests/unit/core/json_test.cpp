/*
 * Pins down the exact texts and values that the JSON reader, the writer and the typed reader give.
 * Text goes through json::parse to a plain Value, or through json::parse_document to a Document
 * whose Nodes can add a line and column to their messages; a Node made straight from a Value has
 * no position to add. Typed reading runs from root() through record(), seq() or map() down to a
 * scalar reader such as u32(), and each step hands back a Result. Small helpers turn a Result into
 * a string, so an unexpected success shows up as a readable mismatch. Each test builds its own
 * input.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <cmath>

using namespace vlr;
using vlr::json::Node;
using vlr::json::Value;

namespace {

// An accepted text yields the marker "<parsed>", which matches no expected message, so the
// comparison fails and shows what happened instead of reading an error from a good result.
std::string parse_error(std::string_view text) {
  auto r = json::parse(text);
  if (r.ok()) return "<parsed>";
  return r.error();
}

// Uses EXPECT_TRUE because the ASSERT macros return void and cannot stand in a function that
// returns a value. Callers must therefore pass text that parses. The Document is moved out of the
// Result.
json::Document doc(std::string_view text) {
  auto d = json::parse_document(text);
  EXPECT_TRUE(d.ok()) << text;
  return std::move(d).value();
}

// Works for a Result of any type because the value itself is never printed. On success it gives
// "<ok>", so this string in a test output means that a read passed where a fault was expected.
template <class T>
std::string err(const Result<T>& r) {
  return r.ok() ? "<ok>" : r.error();
}

// Shared by two tables: expected is a fault message in the syntax test and the decoded text in the
// string test. Both members are std::string, so an input built with an explicit length can hold a
// zero byte.
struct Case {
  std::string input;
  std::string expected;
};

}  // namespace

// Every syntax fault, with the reader's text and the exact position: the line
// is 1-based, the column counts the bytes consumed on that line (for a fault
// in a byte looked at, that byte included).
TEST(CoreJsonParse, SyntaxErrorsNameTheFaultAndItsPosition) {
  const std::vector<Case> cases = {
      // Empty and blank texts: "EOF while parsing a value" at line 1 column 0.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      // Anything after the value.
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"{\"a\":1}\n  x", "trailing characters at line 2 column 3"},
      {"truex", "trailing characters at line 1 column 5"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // no BOM
      // Not a value.
      {"x", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[}", "expected value at line 1 column 2"},
      {"// c\n{}", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals e", "expected ident at line 1 column 5"},
      // Arrays.
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
      // Objects.
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,\"b\"}", "expected `:` at line 1 column 11"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,,}", "key must be a string at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      // Numbers.
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1.5e", "EOF while parsing a value at line 1 column 4"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e400]", "number out of range at line 1 column 9"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      // Strings.
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"\0\"", 3),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},  // encoded surrogate
      {"{\"k\xc3\":1}", "invalid unicode code point at line 1 column 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parse_error(c.input), c.expected);
    // The positioned parse fails the same way.
    auto d = json::parse_document(c.input);
    // ASSERT leaves the test here if the text was accepted, before error() is read from a result
    // that holds no error.
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), c.expected);
  }
}

// The reader's texts as the system's documents and commands quote them, each
// read the way its owner reads it.
TEST(CoreJsonTyped, TextsQuotedByTheSystem) {
  using Decode = std::function<std::string(const Node&)>;
  // Takes the Result by value and as auto, so decoders with different result types can all end in
  // one string and share the Decode signature.
  auto fail_text = [](auto r) { return r.ok() ? std::string("<ok>") : r.error(); };
  // The inner lambda returns a Result so that a failing step can leave early with its message, and
  // the outer one turns that into text. The order of steps decides which fault is named: record()
  // finds the repeated "enabled", while "[]" passes record() as an array with no members and fails
  // only at req() with length 0.
  const Decode pack_state = [&](const Node& n) {
    return fail_text([&]() -> Result<bool> {
      VLR_TRY(auto rec, n.record("PackStateFile", {"enabled"}));
      VLR_TRY(auto enabled, rec.req("enabled"));
      VLR_TRY(auto members, enabled.map());
      for (auto& [id, v] : members) VLR_TRY_VOID(v.boolean());
      return true;
    }());
  };
  // The nested record() names its own struct, so a 5 under "contributions" is reported against
  // FeaturePackContributions and not against the manifest. "description" is declared but never
  // asked for, so its absence is no fault.
  const Decode manifest = [&](const Node& n) {
    return fail_text([&]() -> Result<bool> {
      VLR_TRY(auto rec, n.record("FeaturePackManifest", {"id", "contributions", "description"}));
      VLR_TRY(auto contributions, rec.req("contributions"));
      VLR_TRY(auto c, contributions.record("FeaturePackContributions", {"sideNav"}));
      return true;
    }());
  };
  // opt_value() gives nothing both for a missing "mode" and for a null one, so {"mode": null}
  // skips the variant check and passes. A repeated "mode" has already failed in record().
  const Decode drop_mode = [&](const Node& n) {
    return fail_text([&]() -> Result<bool> {
      VLR_TRY(auto rec, n.record("DropOptions", {"mode"}));
      if (auto mode = rec.opt_value("mode")) VLR_TRY_VOID(mode->variant({"copy", "move"}));
      return true;
    }());
  };
  // A hand-written check rather than a typed reader: it supplies only the expectation, and
  // invalid_type() adds the description of the found value and the position.
  const Decode open_state_index = [&](const Node& n) {
    return n.raw().is_number() || n.is_null() ? std::string("<ok>")
                                              : n.invalid_type("a non-negative OpenState index");
  };
  struct Row {
    std::string text;
    Decode decode;
    std::string expected;
  };
  // Positions follow the kind of fault. The repeated "enabled" is reported at column 25, the
  // closing quote of the second key, before its value is looked at. error_here() on "[1, 2]" gives
  // column 6, the end of the array, whereas invalid_type() on an array or object points to its
  // start.
  const std::vector<Row> rows = {
      {"{\"enabled\": {\"a\": true, \"b\": 1}}", pack_state,
       "invalid type: integer `1`, expected a boolean at line 1 column 30"},
      {"{\"enabled\": {}, \"enabled\": {}}", pack_state, "duplicate field `enabled` at line 1 column 25"},
      {"[]", pack_state, "invalid length 0, expected struct PackStateFile with 1 element at line 1 column 2"},
      {"\"x\"", pack_state, "invalid type: string \"x\", expected struct PackStateFile at line 1 column 3"},
      {"{\n  \"id\": \"p\"\n}", manifest, "missing field `contributions` at line 3 column 1"},
      {"{\"id\": \"p\", \"contributions\": 5}", manifest,
       "invalid type: integer `5`, expected struct FeaturePackContributions at line 1 column 30"},
      {"{\"mode\": \"copy\", \"mode\": \"move\"}", drop_mode, "duplicate field `mode` at line 1 column 23"},
      {"{\"mode\": \"link\"}", drop_mode,
       "unknown variant `link`, expected `copy` or `move` at line 1 column 15"},
      {"{\"mode\": null}", drop_mode, "<ok>"},
      {"[\"x\"]", [&](const Node& n) { return open_state_index(n.seq()->at(0)); },
       "invalid type: string \"x\", expected a non-negative OpenState index at line 1 column 4"},
      {"[1, 2]", [](const Node& n) {
         // Replaces the whole message, so nothing about the found value is added, only the
         // position.
         return n.error_here("data did not match any variant of untagged enum DragItem");
       },
       "data did not match any variant of untagged enum DragItem at line 1 column 6"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto d = json::parse_document(row.text);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(row.decode(d->root()), row.expected);
  }
  // Command arguments: the same texts without a position.
  const Value show_hidden = "yes";
  EXPECT_EQ(err(Node(show_hidden).boolean()), "invalid type: string \"yes\", expected a boolean");
  const Value patch = Value::array({1, 2});
  // record() accepts an array shorter than the declared fields. The shortage comes out only when
  // req("c") asks for index 2 of a two-element array, hence "invalid length 2".
  EXPECT_EQ(err(Node(patch).record("AgentTargetPatch", {"a", "b", "c"})->req("c")),
            "invalid length 2, expected struct AgentTargetPatch with 3 elements");
  const Value options = 7;
  EXPECT_EQ(err(Node(options).record("DiscoverySearchOptions", {"limit"})),
            "invalid type: integer `7`, expected struct DiscoverySearchOptions");
}

// The limit is hit on the opening bracket: the 128th one fails at column 128, before any closing
// bracket is read.
TEST(CoreJsonParse, NestingIsLimitedTo127Levels) {
  EXPECT_TRUE(json::parse(std::string(127, '[') + std::string(127, ']')).ok());
  EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int k = 0; k < 128; ++k) objects += "{\"a\":";
  // Each level is the five bytes {"a": so 127 levels take 635 bytes and the 128th brace is byte
  // 636. The text is also unfinished, but the depth fault comes first and hides the end-of-text
  // fault.
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
  // Depth is nesting, not count: many siblings at one level are fine.
  std::string wide = "[";
  for (int k = 0; k < 1000; ++k) wide += (k ? ",[]" : "[]");
  EXPECT_TRUE(json::parse(wide + "]").ok());
}

// A document is never written in a form the reader refuses: what pretty
// gives back parses, and deeper values fail before any text is made.
TEST(CoreJsonWrite, PrettyRefusesNestingTheReaderRefuses) {
  // Starts from an empty array, which is already one level, so the loop wraps it levels - 1 times.
  // In the object form the innermost value is still that array, which counts as a level like any
  // other.
  auto nested = [](int levels, bool objects) {
    json::Value v = json::Value::array();
    for (int k = 1; k < levels; ++k) v = objects ? json::Value{{"k", v}} : json::Value::array({v});
    return v;
  };
  // Arrays and objects are tried separately, so a limit kept for only one of them would be
  // noticed.
  for (bool objects : {false, true}) {
    auto text = json::pretty(nested(127, objects));
    auto back = json::parse(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, nested(127, objects));
    // The inner try checks the message and then rethrows. Without the throw, EXPECT_THROW would
    // see no exception and fail.
    EXPECT_THROW(
        {
          try {
            json::pretty(nested(128, objects));
          } catch (const json::DepthError& e) {
            EXPECT_STREQ(e.what(), "recursion limit exceeded");
            throw;
          }
        },
        json::DepthError);
  }
}

TEST(CoreJsonParse, IntegerLiteralsKeepTheirForm) {
  struct NumCase {
    std::string text;
    Value::value_t type;
  };
  // The type depends on the spelling first and the range second. A point or an exponent always
  // gives a float here, even for 1e2. Whole numbers stay integers up to 2^64 - 1 and down to
  // -2^63, and one step beyond either end becomes a float. "-0" is a float because an integer
  // cannot hold the sign of zero.
  const std::vector<NumCase> cases = {
      {"5", Value::value_t::number_unsigned},
      {"0", Value::value_t::number_unsigned},
      {"18446744073709551615", Value::value_t::number_unsigned},
      {"18446744073709551616", Value::value_t::number_float},
      {"-5", Value::value_t::number_integer},
      {"-9223372036854775808", Value::value_t::number_integer},
      {"-9223372036854775809", Value::value_t::number_float},
      {"-0", Value::value_t::number_float},
      {"5.0", Value::value_t::number_float},
      {"1e2", Value::value_t::number_float},
      {"1E+2", Value::value_t::number_float},
      {"0e-7", Value::value_t::number_float},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->type(), c.type);
  }
  // The type alone would not show that every digit survived. A detour through double would round
  // this value to 2^64.
  EXPECT_EQ(json::parse("18446744073709551615")->get<uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(json::parse("-9223372036854775808")->get<int64_t>(), INT64_MIN);
  // signbit is needed because -0.0 == 0.0 is true, so an equality check would miss a lost sign.
  EXPECT_TRUE(std::signbit(json::parse("-0")->get<double>()));
  EXPECT_DOUBLE_EQ(json::parse("-12.5e-1")->get<double>(), -1.25);
  EXPECT_DOUBLE_EQ(json::parse("0.1")->get<double>(), 0.1);
  // Too small is not a fault: the value becomes zero, while the too large 1e400 is refused in the
  // syntax table.
  EXPECT_EQ(json::parse("1e-400")->get<double>(), 0.0);
  // A zero stays zero whatever its exponent, even one beyond 32 bits, although 1 with the same
  // exponent is out of range. The exponent overflow must therefore be judged together with the
  // digits.
  EXPECT_EQ(json::parse("0e99999999999")->get<double>(), 0.0);
  EXPECT_EQ(json::parse("1e-99999999999")->get<double>(), 0.0);
  // Thirty digits do not fit in 64 bits, so the number is read as the nearest double.
  EXPECT_DOUBLE_EQ(json::parse("123456789012345678901234567890")->get<double>(), 1.2345678901234568e29);
}

TEST(CoreJsonParse, StringsDecodeEscapesAndKeepUtf8) {
  const std::vector<Case> cases = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // surrogate pair
      {R"("\u0000")", std::string("\0", 1)},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\"\x7f\"", "\x7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto v = json::parse(c.input);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->get<std::string>(), c.expected);
  }
}

TEST(CoreJsonParse, DuplicateKeysKeepTheLastValueAtTheFirstPlace) {
  // The later value replaces the earlier one whole, number by object, yet "a" still comes before
  // "b" in the output.
  EXPECT_EQ(json::compact(*json::parse(R"({"a":1,"b":2,"a":{"x":3}})")), R"({"a":{"x":3},"b":2})");
  // Large objects take the indexed path.
  std::string text = "{";
  // Each round leaves a trailing comma, so the two repeated keys can be appended directly. The
  // text then has 42 members but only 40 different keys.
  for (int k = 0; k < 40; ++k) text += "\"k" + std::to_string(k) + "\":" + std::to_string(k) + ",";
  text += "\"k3\":\"last\",\"k39\":true}";
  auto v = json::parse(text);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->size(), 40u);
  EXPECT_EQ((*v)["k3"], "last");
  EXPECT_EQ((*v)["k39"], true);
  EXPECT_EQ(v->begin().key(), "k0");
  // "k3" was repeated at the end of the text, so finding it fourth shows that the new value did
  // not move the key.
  EXPECT_EQ(std::next(v->begin(), 3).key(), "k3");
}

TEST(CoreJsonWrite, PrettyAndCompactForms) {
  // The input is already in compact form, so the same text is expected back from compact(). It
  // mixes what the writer must tell apart: 1 against 2.0, empty against filled containers, and
  // bytes kept raw against bytes escaped.
  auto v = json::parse(
      "{\"a\":1,\"b\":[1,2.0,{}],\"c\":{},\"d\":[],\"e\":\"\xC3\xA9/\\u0001\\n\\\"\\\\\",\"f\":-3,"
      "\"g\":null,\"h\":false}");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(json::pretty(*v),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2.0,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": [],\n"
            "  \"e\": \"\xC3\xA9/\\u0001\\n\\\"\\\\\",\n"
            "  \"f\": -3,\n"
            "  \"g\": null,\n"
            "  \"h\": false\n"
            "}");
  EXPECT_EQ(json::compact(*v),
            "{\"a\":1,\"b\":[1,2.0,{}],\"c\":{},\"d\":[],\"e\":\"\xC3\xA9/\\u0001\\n\\\"\\\\\",\"f\":-3,"
            "\"g\":null,\"h\":false}");
  EXPECT_EQ(json::pretty(Value::object()), "{}");
  EXPECT_EQ(json::pretty(Value::array()), "[]");
  EXPECT_EQ(json::pretty(Value("x")), "\"x\"");
  // Text -> value -> text is exact for the writer's own form.
  for (const auto& text : {json::pretty(*v), json::compact(*v)}) {
    auto again = json::parse(text);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *v);
  }
}

TEST(CoreJsonWrite, KeysInStoredOrSortedOrder) {
  // Keys are added out of order on purpose, with one object directly inside another and one inside
  // an array, to show that sorting reaches both.
  Value v = Value::object();
  v["b"] = 1;
  v["a"] = {{"d", 1}, {"c", 2}};
  v["B"] = Value::array({Value{{"z", 1}, {"y", 2}}});
  v["\xC3\xA9"] = 0;
  EXPECT_EQ(json::compact(v), "{\"b\":1,\"a\":{\"d\":1,\"c\":2},\"B\":[{\"z\":1,\"y\":2}],\"\xC3\xA9\":0}");
  // Sorting goes by bytes, not by alphabet: "B" is 0x42 and comes before "a" at 0x61, and the
  // accented key starts with 0xC3 and comes last.
  EXPECT_EQ(json::compact(v, json::KeyOrder::sorted),
            "{\"B\":[{\"y\":2,\"z\":1}],\"a\":{\"c\":2,\"d\":1},\"b\":1,\"\xC3\xA9\":0}");
}

TEST(CoreJsonWrite, FloatsInShortestFormWithWholeOnesAsPointZero) {
  // Plain notation covers 0.00001 up to values below 1e16; outside that an exponent is used, with
  // one digit before the point, so 123e-20 becomes 1.23e-18. A whole number in plain notation gets
  // ".0", without which it would read back as an integer. The last rows reach the smallest and the
  // largest finite double.
  const std::vector<std::pair<double, std::string>> cases = {
      {2.0, "2.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-12.25, "-12.25"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {1e20, "1e20"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {123e-20, "1.23e-18"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& [d, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::format_float(d), text);
    EXPECT_EQ(json::compact(Value(d)), text);
    auto back = json::parse(text);
    ASSERT_TRUE(back.ok());
    // Compares exactly and not with a tolerance, since the shortest form must still lead back to
    // the same double. For -0.0 only the text check above shows the sign, as both zeros compare
    // equal.
    EXPECT_EQ(back->get<double>(), d);
  }
  // JSON has no spelling for NaN or infinity, so both are written as null and do not survive a
  // round trip.
  EXPECT_EQ(json::compact(Value::array({NAN, INFINITY})), "[null,null]");
}

TEST(CoreJsonWrite, StringsEscapeOnlyWhatJsonRequires) {
  EXPECT_EQ(json::quote("a/b <>&'\x7f"), "\"a/b <>&'\x7f\"");
  EXPECT_EQ(json::quote(std::string("\0\x1f\b\f", 4)), "\"\\u0000\\u001f\\b\\f\"");
  EXPECT_EQ(json::quote("\xE2\x80\xA8 \xF0\x9F\x98\x80"), "\"\xE2\x80\xA8 \xF0\x9F\x98\x80\"");
  // Invalid UTF-8 in a value never makes invalid JSON.
  EXPECT_EQ(json::quote("a\xff" "b\xe2\x82" "c"), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\"");
  // Object keys go through the same replacement as values.
  EXPECT_EQ(json::compact(Value{{"k\xff", "v"}}), "{\"k\xEF\xBF\xBD\":\"v\"}");
}

TEST(CoreJsonDescribe, FoundValuesAreNamedLikeTheTypedReader) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(nullptr), "null"},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(5u), "integer `5`"},
      {Value(5), "integer `5`"},
      {Value(-5), "integer `-5`"},
      {Value(1.5), "floating point `1.5`"},
      {Value(1.0), "floating point `1.0`"},
      {Value(1e20), "floating point `1e20`"},
      {Value("x"), "string \"x\""},
      {Value("a\"b\\c\n\t\r\x01\x7f\xC3\xA9"), "string \"a\\\"b\\\\c\\n\\t\\r\\u{1}\\u{7f}\xC3\xA9\""},
      {Value::array({1}), "sequence"},
      {Value::object(), "map"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(json::describe_found(v), text);
  }
  // The four bytes are a zero, a quote mark and the two-byte U+0085. Zero has its own short
  // escape, the single quote is left alone inside double quotes, and a control character beyond
  // ASCII is escaped too.
  EXPECT_EQ(json::debug_string(std::string("\0'\xC2\x85", 4)), "\"\\0'\\u{85}\"");
}

// Typed reading of a value from text: the same texts with the position.
TEST(CoreJsonTyped, ConversionsFailWithTheReadersTextsAndPositions) {
  auto d = doc(R"({"s":"x","n":5,"neg":-1,"f":1.5,"w":2.0,"big":4294967296,"b":true,"z":null,
"arr":[1, "two"],"obj":{"k":1},"q":"a\"b"})");
  auto root = d.root();
  auto rec = root.record("Sample", {"s", "n", "neg", "f", "w", "big", "b", "z", "arr", "obj", "q"});
  ASSERT_TRUE(rec.ok()) << rec.error();
  // Dereferences the Result at once, so it may only be used with keys that are both declared and
  // present. A null member such as "z" counts as present.
  auto field = [&](std::string_view k) { return *rec->req(k); };

  // Positive cases.
  EXPECT_EQ(*field("s").str(), "x");
  EXPECT_EQ(*field("n").u8(), 5);
  EXPECT_EQ(*field("n").u32(), 5u);
  EXPECT_EQ(*field("neg").i32(), -1);
  EXPECT_EQ(*field("neg").i64(), -1);
  // An integer is accepted where f64 is asked for, but not the reverse: 2.0 is refused as i64
  // below although it is whole.
  EXPECT_EQ(*field("n").f64(), 5.0);
  EXPECT_EQ(*field("f").f64(), 1.5);
  EXPECT_EQ(*field("big").u64(), 4294967296u);
  EXPECT_EQ(*field("big").i64(), 4294967296);
  EXPECT_TRUE(*field("b").boolean());
  EXPECT_TRUE(field("z").is_null());
  EXPECT_EQ(field("arr").seq()->size(), 2u);
  EXPECT_EQ(field("obj").map()->at(0).first, "k");

  // Failures: a scalar at its end, an array or object at its opening bracket.
  EXPECT_EQ(err(field("s").u32()), "invalid type: string \"x\", expected u32 at line 1 column 8");
  EXPECT_EQ(err(field("n").str()), "invalid type: integer `5`, expected a string at line 1 column 14");
  // The right kind with a value out of range says "invalid value", while the wrong kind says
  // "invalid type". Here -1 is an integer, only not one that u32 can hold; the same goes for
  // 4294967296, which is 2^32.
  EXPECT_EQ(err(field("neg").u32()), "invalid value: integer `-1`, expected u32 at line 1 column 23");
  EXPECT_EQ(err(field("f").u64()), "invalid type: floating point `1.5`, expected u64 at line 1 column 31");
  EXPECT_EQ(err(field("w").i64()), "invalid type: floating point `2.0`, expected i64 at line 1 column 39");
  EXPECT_EQ(err(field("big").u32()),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 56");
  EXPECT_EQ(err(field("n").boolean()), "invalid type: integer `5`, expected a boolean at line 1 column 14");
  EXPECT_EQ(err(field("b").f64()), "invalid type: boolean `true`, expected f64 at line 1 column 65");
  EXPECT_EQ(err(field("z").str()), "invalid type: null, expected a string at line 1 column 74");
  EXPECT_EQ(err(field("z").path()), "invalid type: null, expected path string at line 1 column 74");
  // For an array or object the column counts the bytes before its bracket: "arr": takes six bytes,
  // so the column is 6 although the bracket itself is the seventh byte. A scalar instead counts up
  // to its last byte.
  EXPECT_EQ(err(field("arr").str()), "invalid type: sequence, expected a string at line 2 column 6");
  EXPECT_EQ(err(field("arr").seq()->at(1).u16()),
            "invalid type: string \"two\", expected u16 at line 2 column 15");
  EXPECT_EQ(err(field("obj").seq()), "invalid type: map, expected a sequence at line 2 column 23");
  EXPECT_EQ(err(field("arr").map()), "invalid type: sequence, expected a map at line 2 column 6");
  EXPECT_EQ(err(field("q").i32()), "invalid type: string \"a\\\"b\", expected i32 at line 2 column 41");
  EXPECT_EQ(field("obj").invalid_type("a non-negative OpenState index"),
            "invalid type: map, expected a non-negative OpenState index at line 2 column 23");
  EXPECT_EQ(field("s").error_here("data did not match any variant of untagged enum DragItem"),
            "data did not match any variant of untagged enum DragItem at line 1 column 8");
}

TEST(CoreJsonTyped, ValuesWithoutTextGiveTheSameTextsWithoutPosition) {
  // The numbers sit just outside or well outside a type: 9223372036854775808 is 2^63, one above
  // the i64 maximum, 300 exceeds the 255 of u8 but fits u16, and -3000000000 is below the i32
  // minimum.
  Value args = {{"showHidden", "yes"}, {"n", -1}, {"big", 300}, {"i", 9223372036854775808ull},
                {"lo", -3000000000LL}, {"nul", nullptr}, {"f", 2.0}};
  Node n(args);
  auto rec = n.record("Args", {"showHidden", "n", "big", "i", "lo", "nul", "f"});
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(err(rec->req("showHidden")->boolean()), "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(err(rec->req("n")->u32()), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(err(rec->req("big")->u8()), "invalid value: integer `300`, expected u8");
  EXPECT_EQ(*rec->req("big")->u16(), 300);
  EXPECT_EQ(err(rec->req("i")->i64()), "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(err(rec->req("lo")->i32()), "invalid value: integer `-3000000000`, expected i32");
  EXPECT_EQ(*rec->req("lo")->i64(), -3000000000LL);
  EXPECT_EQ(err(rec->req("nul")->str()), "invalid type: null, expected a string");
  EXPECT_EQ(err(rec->req("f")->usize()), "invalid type: floating point `2.0`, expected usize");
  // Asking for a name that is not in the declared list gives its own message, which points to the
  // calling code and not to the data.
  EXPECT_EQ(err(rec->req("missing")), "field `missing` is not declared in struct Args");
  EXPECT_FALSE(n.has_positions());
  const Value x = "x", seven = 7;
  EXPECT_EQ(err(Node(x).record("PackStateFile", {"enabled"})),
            "invalid type: string \"x\", expected struct PackStateFile");
  EXPECT_EQ(Node(seven).invalid_value("a positive width"),
            "invalid value: integer `7`, expected a positive width");
}

TEST(CoreJsonRecord, MissingFieldIsReportedAfterTheClosingBrace) {
  EXPECT_EQ(err(doc("{}").root().record("Doc", {"version"})->req("version")),
            "missing field `version` at line 1 column 2");
  EXPECT_EQ(err(doc("{\n  \"other\": 1\n}").root().record("Doc", {"version"})->req("version")),
            "missing field `version` at line 3 column 1");
  // Nested: the inner record's own end.
  auto d = doc(R"({"contributions": {"sideNav": []} , "x": 1})");
  auto outer = d.root().record("FeaturePackManifest", {"contributions"});
  auto inner = outer->req("contributions")->record("FeaturePackContributions", {"sideNav", "commands"});
  EXPECT_EQ(err(inner->req("commands")), "missing field `commands` at line 1 column 33");
  const Value empty = Value::object();
  EXPECT_EQ(err(Node(empty).record("Doc", {"a"})->req("a")), "missing field `a`");
  // An error raised on the record itself uses the same place as a missing field, just after the
  // closing brace.
  EXPECT_EQ(inner->error_here("custom"), "custom at line 1 column 33");
}

TEST(CoreJsonRecord, OptionalFieldsDistinguishAbsentAndNull) {
  auto d = doc(R"({"a":null,"b":3})");
  auto rec = d.root().record("R", {"a", "b", "c"});
  ASSERT_TRUE(rec.ok());
  // opt() tells a null member from an absent one: "a" is found and holds null, "c" is not found.
  // opt_value() treats both as absent, which suits fields where null means "not given".
  ASSERT_TRUE(rec->opt("a").has_value());
  EXPECT_TRUE(rec->opt("a")->is_null());
  EXPECT_FALSE(rec->opt_value("a").has_value());
  EXPECT_FALSE(rec->opt("c").has_value());
  EXPECT_EQ(*rec->opt_value("b")->u32(), 3u);
  EXPECT_FALSE(rec->array_form());
  // A key read but not declared is still found in the object form.
  auto extra = doc(R"({"x":1})");
  // Only opt() is this lenient; req() with an undeclared name fails.
  EXPECT_TRUE(extra.root().record("R", {"a"})->opt("x").has_value());
  EXPECT_EQ(rec->name(), "R");
}

TEST(CoreJsonRecord, DuplicateDeclaredFieldIsReportedAfterTheRepeatedKey) {
  auto d = doc("{\"enabled\":{},\"enabled\":{}}");
  EXPECT_EQ(err(d.root().record("PackStateFile", {"enabled"})),
            "duplicate field `enabled` at line 1 column 23");
  // Blanks after the key are read before the fault is noticed.
  auto spaced = doc("{\n  \"mode\": \"copy\",\n  \"mode\" : \"move\"\n}");
  EXPECT_EQ(err(spaced.root().record("DropOptions", {"mode"})),
            "duplicate field `mode` at line 3 column 9");
  // A repeated key the record does not declare is ignored.
  auto other = doc(R"({"x":1,"x":2,"mode":"copy"})");
  auto rec = other.root().record("DropOptions", {"mode"});
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(*rec->req("mode")->str(), "copy");
  // In a nested object, only that object's keys count; the value that lost
  // to a duplicate does not disturb the positions of the others.
  auto nested = doc(R"({"a":{"k":[1,2]},"a":{"k":1,"k":2},"b":"x"})");
  auto outer = nested.root().record("Outer", {"b"});
  ASSERT_TRUE(outer.ok()) << outer.error();
  EXPECT_EQ(err(outer->req("b")->u8()), "invalid type: string \"x\", expected u8 at line 1 column 42");
  auto map = nested.root().map();
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(err(map->at(0).second.record("Inner", {"k"})), "duplicate field `k` at line 1 column 31");
}

// Each record looks only at its own object's repeated keys, so a document
// of many records with repeated keys decodes in linear time; the fault
// inside the last record is still found.
TEST(CoreJsonRecord, RepeatedKeysAreCheckedOncePerObject) {
  constexpr int kRecords = 20000;
  std::string text = "[";
  for (int k = 0; k < kRecords; ++k) {
    if (k) text += ",\n";
    // Every record repeats "note", which is not declared and so passes. Only the last also repeats
    // "id", which is declared and must fail. With one record per line, the record number gives the
    // line number.
    text += R"({"note":1,"note":2,"id":)" + std::to_string(k) + (k + 1 == kRecords ? R"(,"id":0})" : "}");
  }
  text += "]";
  auto d = doc(text);
  auto items = d.root().seq();
  ASSERT_TRUE(items.ok());
  // The count is taken as a difference, because earlier reads may already have raised it.
  const uint64_t before = json::detail::duplicate_key_checks();
  // Stops one short of the end, as the last record is meant to fail and is read separately.
  for (int k = 0; k + 1 < kRecords; ++k) {
    auto rec = (*items)[static_cast<size_t>(k)].record("Item", {"id"});
    ASSERT_TRUE(rec.ok()) << rec.error();
  }
  // Rebuilds the last line up to the end of the repeated "id" key, so its length is the expected
  // column.
  const std::string last_line = R"({"note":1,"note":2,"id":)" + std::to_string(kRecords - 1) + R"(,"id")";
  EXPECT_EQ(err(items->back().record("Item", {"id"})),
            "duplicate field `id` at line " + std::to_string(kRecords) + " column " +
                std::to_string(last_line.size()));
  // One repeated key per record ("note"), two in the last.
  EXPECT_EQ(json::detail::duplicate_key_checks() - before, uint64_t{kRecords} + 1);
}

TEST(CoreJsonRecord, ArrayFormTakesMembersInDeclaredOrder) {
  auto d = doc(R"([["KeyS", true], ["KeyA"], ["KeyB", false, true, false], [1, 2, 3, 4, 5, 6]])");
  auto chords = d.root().seq();
  ASSERT_TRUE(chords.ok());
  const std::vector<std::string_view> fields = {"key", "ctrl", "alt", "shift", "meta"};
  // Two members for five declared fields are enough for record() to succeed. Missing ones count as
  // absent for opt() and fail only when req() asks for them.
  auto full = chords->at(0).record("Chord", fields);
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_TRUE(full->array_form());
  EXPECT_EQ(*full->req("key")->str(), "KeyS");
  EXPECT_TRUE(*full->req("ctrl")->boolean());
  EXPECT_FALSE(full->opt("alt").has_value());
  // Too few members: the index of the first missing one, after the bracket.
  auto short_one = chords->at(1).record("Chord", fields);
  ASSERT_TRUE(short_one.ok());
  EXPECT_EQ(err(short_one->req("ctrl")),
            "invalid length 1, expected struct Chord with 5 elements at line 1 column 25");
  // The third array has four members, so "meta" at index 4 is the first without a value; the
  // column is that of its closing bracket.
  EXPECT_EQ(err(chords->at(2).record("Chord", fields)->req("meta")),
            "invalid length 4, expected struct Chord with 5 elements at line 1 column 55");
  // Too many: the reader finds more after the declared members.
  EXPECT_EQ(err(chords->at(3).record("Chord", fields)), "trailing characters at line 1 column 74");
  // Without text.
  const Value one = Value::array({1}), none = Value::array(), three = Value::array({1, 2, 3});
  EXPECT_EQ(err(Node(one).record("Single", {"a", "b"})->req("b")),
            "invalid length 1, expected struct Single with 2 elements");
  EXPECT_EQ(err(Node(none).record("One", {"a"})->req("a")),
            "invalid length 0, expected struct One with 1 element");
  // Without text there are no characters to complain about, so the message gives the actual length
  // 3 instead.
  EXPECT_EQ(err(Node(three).record("Pair", {"a", "b"})),
            "invalid length 3, expected fewer elements in array");
  // Where arrays are not allowed they are the wrong type.
  EXPECT_EQ(err(chords->at(0).record("Chord", fields, false)),
            "invalid type: sequence, expected struct Chord at line 1 column 1");
}

TEST(CoreJsonTyped, VariantsNameTheAllowedTexts) {
  auto d = doc(R"(["copy", "link", 5])");
  auto items = *d.root().seq();
  // The texts depend on how many names are allowed: one stands alone, two are joined with "or",
  // and three give a "one of" list, in the order passed in.
  EXPECT_EQ(*items[0].variant({"copy", "move"}), "copy");
  EXPECT_EQ(err(items[1].variant({"copy", "move"})),
            "unknown variant `link`, expected `copy` or `move` at line 1 column 15");
  EXPECT_EQ(err(items[1].variant({"a", "b", "c"})),
            "unknown variant `link`, expected one of `a`, `b`, `c` at line 1 column 15");
  EXPECT_EQ(err(items[1].variant({"a"})), "unknown variant `link`, expected `a` at line 1 column 15");
  // A value that is not a string gives a different message with text than without: "expected
  // value" and a position here, but "invalid type ... expected string or map" for the bare Value
  // below.
  EXPECT_EQ(err(items[2].variant({"a"})), "expected value at line 1 column 18");
  const Value five = 5, x = "x";
  EXPECT_EQ(err(Node(five).variant({"a"})), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(err(Node(x).variant({"copy", "move"})),
            "unknown variant `x`, expected `copy` or `move`");
}

TEST(CoreJsonTyped, DocumentOutlivesItsTextAndIsShared) {
  json::Document d;
  // A default Document can be used at once: its root is null and its messages carry no position.
  EXPECT_TRUE(d.value().is_null());
  EXPECT_EQ(err(d.root().str()), "invalid type: null, expected a string");
  {
    // The text is destroyed at the end of this block, before anything is read from the Document,
    // so the Document must not lean on the caller's buffer.
    std::string text = "{\"a\":\n[true]}";
    d = doc(text);
  }
  auto a = d.root().record("R", {"a"})->req("a");
  json::Node first = a->seq()->at(0);
  d = doc("{}");  // the Node keeps its own document alive
  EXPECT_EQ(err(first.str()), "invalid type: boolean `true`, expected a string at line 2 column 5");
  EXPECT_TRUE(first.has_positions());
}

// A 10 MB text (a 100k-entry listing) reads and writes back unchanged.
TEST(CoreJson, TenMegabytesRoundTrip) {
  // The text is built in the writer's own compact form, with no blanks and with floats such as 0.5
  // in their shortest spelling, so it can be compared byte for byte with the output.
  std::string text = "{\"entries\":[";
  for (int k = 0; k < 100000; ++k) {
    if (k) text += ",";
    text += "{\"name\":\"file-" + std::to_string(k) + "-\xC3\xA9l\xC3\xA8ve \\\"q\\\".txt\",";
    text += "\"path\":\"/home/user/folder/file-" + std::to_string(k) + "\",";
    text += "\"isDir\":" + std::string(k % 7 == 0 ? "true" : "false") + ",";
    // The largest product is 99999 * 1234 = 123398766, which fits in an int.
    text += "\"size\":" + std::to_string(k * 1234) + ",\"modified\":" + std::to_string(k) + ".5,";
    text += "\"kind\":null}";
  }
  text += "]}";
  // Keeps the test true to its size: if the entries were made shorter, this fails instead of the
  // test quietly covering less.
  ASSERT_GT(text.size(), 10'000'000u);
  // Speed is measured by bench/json against the JSON library's own parser.
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_EQ(json::compact(*parsed), text);
  // The positioned parse copes with the same size.
  auto d = json::parse_document(text);
  ASSERT_TRUE(d.ok());
  auto last = d->root().record("Listing", {"entries"})->req("entries")->seq()->back();
  // The whole text is one line, so the column is a byte count. rfind gives the zero-based offset
  // of the last ".txt"; adding 4 reaches its final letter counted from 1, and one more the closing
  // quote where the string ends.
  EXPECT_EQ(err(last.record("Entry", {"name"})->req("name")->u32()),
            "invalid type: string \"file-99999-\xC3\xA9l\xC3\xA8ve \\\"q\\\".txt\", expected u32 at line 1 column " +
                std::to_string(text.rfind(".txt") + 5));
}
