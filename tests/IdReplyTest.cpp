// Reply records: end test, parse, write-back, code-setting rule, copy rules and the error a reply becomes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ftp/IdReply.h"
#include "ftp/IdReplyFTP.h"
#include "ftp/IdReplyRFC.h"

namespace {

using Lines = std::vector<std::string>;

// ---- End of a reply ----

TEST(IdReplyTest, EndsReply) {
  // A row sets just the rules under which its line ends the reply; an unset flag stays false.
  // "abc" names rfc alone, so the FTP rule must refuse it.
  struct Case {
    std::string line;
    bool ftp = false;
    bool rfc = false;
  };
  const Case cases[] = {
      {.line = "220", .ftp = true, .rfc = true},        // three digits alone end a reply
      {.line = "220-Hello"},                            // "-" continues
      {.line = "220 Hello", .ftp = true, .rfc = true},  // blank and text end it
      {.line = "221 Other", .ftp = true, .rfc = true},  // the end test does not compare codes
      {.line = "220 ", .ftp = true, .rfc = true},       // the reply's own code and a blank end it early
      {.line = "1234 x"},                               // 4th character is not a blank
      {.line = "22", .ftp = true, .rfc = true},         // two digits
      {.line = "abc", .rfc = true},  // three letters: not numeric (the RFC rule only looks at the length)
      {.line = "abc def", .rfc = true},
      {.line = " to the server", .rfc = true},  // the RFC rule: its 4th character is a blank
      {.line = "", .rfc = true},
      {.line = "$FF x", .ftp = true, .rfc = true},  // numeric includes the hexadecimal forms
  };
  // One object per class serves the whole table. They get no code, so the verdict can depend on
  // nothing but the line passed in.
  TIdReplyFTP ftp;
  TIdReplyRFC rfc;
  TIdReply base;
  for (const Case& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    EXPECT_EQ(ftp.EndsReply(c.line), c.ftp);
    EXPECT_EQ(rfc.EndsReply(c.line), c.rfc);
    EXPECT_FALSE(base.EndsReply(c.line));
  }
}

// ---- Parse (FTP form) and write-back ----

struct ParseCase {
  // Also the suffix of the test's name, so it must be unique and hold just letters, digits or
  // underscores.
  const char* name;
  Lines received;
  std::string error;  // "" when the parse succeeds
  std::string code;
  Lines text;
  // In these rows the format is rfIndentMidLines when a line after the first starts with a blank;
  // a line led by a tab does not bring it about.
  TIdReplyRFCFormat format;
  // What FormatReplyLines gives after the parse. It can differ from the received lines:
  // "230-Second" comes back as " Second" once the format is rfIndentMidLines.
  Lines formatted;
};

// The letter row works because "x64" reads as hexadecimal: 6 * 16 + 4 = 100 lies in 100 to 999, so
// the parse takes it, and write-back uses the number, giving "100-first". A line's own code is cut
// together with the character behind it ("250xc" becomes "c"), while a line with another code
// keeps that code as text.
const ParseCase kParseCases[] = {
    {"WorkedExample",
     {"230-Welcome", " to the server", "230-Second", "230 Login ok"},
     "",
     "230",
     {"Welcome", "to the server", "Second", "Login ok"},
     rfIndentMidLines,
     {"230-Welcome", " to the server", " Second", "230 Login ok"}},
    {"ThreeDigitsAlone", {"220"}, "", "220", {""}, rfNormal, {"220 "}},
    {"FirstLineCodeWithDash", {"220-"}, "", "220", {""}, rfNormal, {"220 "}},
    {"OtherCodeInMiddleLineIsKept",
     {"220-Hello", "221 Other"},
     "",
     "220",
     {"Hello", "221 Other"},
     rfNormal,
     {"220-Hello", "220 221 Other"}},
    {"OwnCodeWithAnySeparatorIsDropped",
     {"250-a", "250 b", "250xc", "250", "250 d"},
     "",
     "250",
     {"a", "b", "c", "", "d"},
     rfNormal,
     {"250-a", "250-b", "250-c", "250-", "250 d"}},
    {"LettersInCodeCompareWithoutCase",
     {"x64-first", "X64-second", "X65 third", "x64 last"},
     "",
     "x64",
     {"first", "second", "X65 third", "last"},
     rfNormal,
     {"100-first", "100-second", "100-X65 third", "100 last"}},
    {"DigitsCompareExactly",
     {"220-a", "221-b", "220 c"},
     "",
     "220",
     {"a", "221-b", "c"},
     rfNormal,
     {"220-a", "220-221-b", "220 c"}},
    {"IndentedLinesAreLeftTrimmed",
     {"211-Features:", "   MDTM", "\tSIZE", "211 End"},
     "",
     "211",
     {"Features:", "MDTM", "SIZE", "End"},
     rfIndentMidLines,
     {"211-Features:", " MDTM", " SIZE", "211 End"}},
    {"TabIndentAloneIsNotIndentFormat",
     {"211-a", "\tb", "211 c"},
     "",
     "211",
     {"a", "b", "c"},
     rfNormal,
     {"211-a", "211-b", "211 c"}},
    {"TwoLinesIndentFormatHasNoMiddleLine",
     {"230-a", " b"},
     "",
     "230",
     {"a", "b"},
     rfIndentMidLines,
     {"230-a", "230 b"}},
    {"NoLines", {}, "", "", {}, rfNormal, {}},
    {"FourDigitCode", {"1234 x"}, "Reply Code is not valid: 1234", "", {}, rfNormal, {}},
    {"TwoDigitCode", {"22"}, "Reply Code is not valid: 22", "", {}, rfNormal, {}},
    {"LetterCode", {"abc"}, "Reply Code is not valid: abc", "", {}, rfNormal, {}},
    {"CodeBelow100", {"099 x"}, "Reply Code is not valid: 099", "", {}, rfNormal, {}},
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, FtpForm) {
  const ParseCase& c = GetParam();
  TIdReplyFTP reply;
  // Content from before the parse. The rows that expect "" and no lines would pass on a fresh
  // reply even if the parse did not clear anything.
  reply.SetReply(500, "old content");
  if (c.error.empty()) {
    reply.ParseReplyLines(c.received);
  } else {
    // A refused code has to raise, and the checks after the branch still run, which shows what the
    // failed parse left behind. FAIL leaves the test body at once, so they are skipped when
    // nothing was thrown.
    try {
      reply.ParseReplyLines(c.received);
      FAIL() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
  }
  EXPECT_EQ(reply.Code(), c.code);
  EXPECT_EQ(reply.Text(), c.text);
  // The refused rows expect rfNormal because a new reply starts with it, not because the failure
  // set it; FailedParseKeepsReplyFormatOnly tells the two apart.
  EXPECT_EQ(reply.ReplyFormat(), c.format);
  EXPECT_EQ(reply.FormatReplyLines(), c.formatted);
}

INSTANTIATE_TEST_SUITE_P(Reply, ParseTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// The reply first gets rfIndentMidLines, which is not the default, so a failed parse that reset
// the format would show.
TEST(IdReplyTest, FailedParseKeepsReplyFormatOnly) {
  TIdReplyFTP reply;
  reply.ParseReplyLines({"230-a", " b", "230 c"});
  ASSERT_EQ(reply.ReplyFormat(), rfIndentMidLines);
  EXPECT_THROW(reply.ParseReplyLines({"1234"}), EIdException);
  EXPECT_EQ(reply.Code(), "");
  EXPECT_TRUE(reply.Text().empty());
  EXPECT_EQ(reply.ReplyFormat(), rfIndentMidLines);
  // The next good parse sets the format again.
  reply.ParseReplyLines({"200 ok"});
  EXPECT_EQ(reply.ReplyFormat(), rfNormal);
}

TEST(IdReplyTest, RfcFormParseAndWriteBack) {
  TIdReplyRFC reply;
  // The cut is blind: " to the server" loses " to " and leaves "the server", where the FTP form
  // would keep the words.
  reply.ParseReplyLines({"230-Welcome", " to the server", "230 ok"});
  EXPECT_EQ(reply.Code(), "230");
  // Every line from its 5th character, the code or not.
  EXPECT_EQ(reply.Text(), (Lines{"Welcome", "the server", "ok"}));
  EXPECT_EQ(reply.FormatReplyLines(), (Lines{"230-Welcome", "230-the server", "230 ok"}));
  // The FTP form treats failure the same way: the code ends up empty and does not stay "230".
  EXPECT_THROW(reply.ParseReplyLines({"22"}), EIdException);
  EXPECT_EQ(reply.Code(), "");
}

TEST(IdReplyTest, FormatWithoutCodeAndCanonicalCode) {
  TIdReplyFTP reply;
  // Without a code there is nothing to put in front, so the lines come back unchanged.
  reply.SetText({"a", "b"});
  EXPECT_EQ(reply.FormatReplyLines(), (Lines{"a", "b"}));
  reply.SetText({});
  EXPECT_TRUE(reply.FormatReplyLines().empty());
  // " 0220 " reads as 220, which is in range, and write-back prints the number. With no text lines
  // the result is "220" without a blank; one empty line would give "220 ", as the ThreeDigitsAlone
  // row shows.
  reply.SetCode(" 0220 ");
  EXPECT_EQ(reply.FormatReplyLines(), Lines{"220"});
  reply.SetText({"x"});
  EXPECT_EQ(reply.FormatReplyLines(), Lines{"220 x"});
  // The base class writes no lines.
  TIdReply base;
  // Code and text are both present, so the empty result below is not for lack of content.
  base.SetReply("abc", "text");
  EXPECT_TRUE(base.FormatReplyLines().empty());
}

// ---- Code-setting rule ----

TEST(IdReplyTest, CodeSettingRule) {
  TIdReplyRFC reply;
  reply.SetReply(220, "one\r\ntwo");
  EXPECT_EQ(reply.Text(), (Lines{"one", "two"}));
  reply.SetCode("220");  // same text: the lines stay
  EXPECT_EQ(reply.Text(), (Lines{"one", "two"}));
  // The number form has to follow the same rule: 220 equals the present code, so the lines stay.
  reply.SetCodeNumber(220);
  EXPECT_EQ(reply.Text(), (Lines{"one", "two"}));
  reply.SetCode("221");  // another code: the lines go
  EXPECT_TRUE(reply.Text().empty());
  EXPECT_EQ(reply.Code(), "221");
  // The change to "221" emptied the text, so a new line is set for the refused code to leave
  // alone.
  reply.SetText({"kept"});
  try {
    reply.SetCode("1000");
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), "Reply Code is not valid: 1000");
  }
  EXPECT_EQ(reply.Code(), "221");  // a refused code changes nothing
  EXPECT_EQ(reply.Text(), Lines{"kept"});
}

TEST(IdReplyTest, ValidCodes) {
  struct Case {
    std::string code;
    // Expected of both TIdReplyRFC and TIdReplyFTP: empty or blank text passes, otherwise a number
    // from 100 to 999. "$FF" is 255 and passes; "-220" is a number but below the range.
    bool rfc = false;
    // Read through the base class, as it takes codes the other two refuse. Text that is not a
    // number, such as "abc", gives 0.
    int number;
  };
  const Case cases[] = {
      {"100", true, 100},   {"999", true, 999},    {"99", false, 99}, {"1000", false, 1000},
      {"", true, 0},        {"  ", true, 0},       {"abc", false, 0}, {"$FF", true, 255},
      {" 220 ", true, 220}, {"-220", false, -220},
  };
  TIdReplyRFC rfc;
  TIdReplyFTP ftp;
  TIdReply base;
  for (const Case& c : cases) {
    SCOPED_TRACE("code \"" + c.code + "\"");
    EXPECT_EQ(rfc.IsValidReplyCode(c.code), c.rfc);
    EXPECT_EQ(ftp.IsValidReplyCode(c.code), c.rfc);
    EXPECT_TRUE(base.IsValidReplyCode(c.code));
    base.SetCode(c.code);
    EXPECT_EQ(base.CodeNumber(), c.number);
  }
}

TEST(IdReplyTest, DuplicateCodeInCollection) {
  TIdReplies replies;
  // Passing the collection to the constructor enters the reply in it, so SetCode can find the same
  // code in a neighbour. The collection is declared first and therefore outlives both replies.
  TIdReplyRFC first(&replies);
  TIdReplyRFC second(&replies);
  first.SetCode("200");
  try {
    second.SetCode("200");
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), "Reply already exists for 200");
  }
  // The refusal does not spoil the second reply: it can still take a free code.
  second.SetCode("250");
  EXPECT_EQ(replies.Count(), 2u);
}

TEST(IdReplyTest, ContentAndDisplayName) {
  TIdReply base;
  EXPECT_FALSE(base.HasContent());
  base.SetCode("x");
  EXPECT_TRUE(base.HasContent());
  TIdReplyFTP reply;
  EXPECT_FALSE(reply.HasContent());
  // Text without a code is content too, and so is a code without text further down.
  reply.SetText({"text only"});
  EXPECT_TRUE(reply.HasContent());
  reply.Clear();
  EXPECT_FALSE(reply.HasContent());
  reply.SetCode("220");
  EXPECT_TRUE(reply.HasContent());
  EXPECT_EQ(reply.DisplayName(), "220");
  reply.SetText({"first", "second"});
  EXPECT_EQ(reply.DisplayName(), "220 first");
}

// ---- Copy ----

class OtherSetting : public TPersistent {
 public:
  // Gives the target's name for the conversion error at the end of CopyRules.
  std::string ClassName() const override { return "TOtherSetting"; }
};

TEST(IdReplyTest, CopyRules) {
  TIdReplyFTP ftp;
  // The blank before "b" sets rfIndentMidLines, so a copied format can be told from the default.
  ftp.ParseReplyLines({"230-a", " b", "230 c"});

  TIdReplyFTP ftpCopy;
  ftpCopy.CopyReplyFrom(ftp);
  EXPECT_EQ(ftpCopy.Code(), "230");
  EXPECT_EQ(ftpCopy.Text(), (Lines{"a", "b", "c"}));
  EXPECT_EQ(ftpCopy.ReplyFormat(), rfIndentMidLines);

  TIdReplyRFC rfcCopy;
  rfcCopy.SetReply(500, "old");
  rfcCopy.Assign(ftp);
  EXPECT_EQ(rfcCopy.Code(), "230");
  EXPECT_EQ(rfcCopy.Text(), (Lines{"a", "b", "c"}));

  // An RFC source copies no format: the destination keeps its own.
  TIdReplyRFC rfc;
  // The leading blank and zero reveal the route taken: writing the number 250 as text drops both.
  rfc.SetReply(" 0250", "done");
  TIdReplyFTP fromRfc;
  fromRfc.SetReplyFormat(rfIndentMidLines);
  fromRfc.CopyReplyFrom(rfc);
  EXPECT_EQ(fromRfc.Code(), "250");  // through the code number
  EXPECT_EQ(fromRfc.Text(), Lines{"done"});
  EXPECT_EQ(fromRfc.ReplyFormat(), rfIndentMidLines);

  // The base rule: code text as it is.
  TIdReply base;
  // The same code text as above, now from a base reply, keeps its blank and zero.
  base.SetReply(" 0250", "done");
  TIdReplyRFC fromBase;
  fromBase.SetReply(500, "old");
  fromBase.CopyReplyFrom(base);
  EXPECT_EQ(fromBase.Code(), " 0250");
  EXPECT_EQ(fromBase.Text(), Lines{"done"});

  // An empty reply copies as an empty reply.
  TIdReplyFTP empty;
  TIdReplyFTP filled;
  filled.SetReply(220, "x");
  EXPECT_NO_THROW(filled.CopyReplyFrom(empty));
  // An empty code has the number 0 (see ValidCodes), yet it must arrive as "" and not as "0".
  EXPECT_EQ(filled.Code(), "");
  EXPECT_TRUE(filled.Text().empty());

  // Copying into itself keeps the reply.
  ftp.CopyReplyFrom(ftp);
  // A copy that emptied the destination before reading the source would leave no lines here.
  EXPECT_EQ(ftp.Text(), (Lines{"a", "b", "c"}));

  // A destination that is not a reply.
  OtherSetting other;
  try {
    other.Assign(ftp);
    FAIL() << "no exception";
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TIdReplyFTP to a TOtherSetting");
  }
}

// ---- The error a reply becomes ----

TEST(IdReplyTest, RaiseAsError) {
  struct Case {
    Lines received;
    int number;
    std::string message;
  };
  // The message is the text lines, each followed by CR LF, without the code, which travels as the
  // number. "421" alone parses to one empty line, so its message is a bare CR LF.
  const Case cases[] = {
      {{"550 Not found"}, 550, "Not found\r\n"},
      {{"230-Welcome", " to the server", "230-Second", "230 Login ok"},
       230,
       "Welcome\r\nto the server\r\nSecond\r\nLogin ok\r\n"},
      {{"421"}, 421, "\r\n"},
  };
  for (const Case& c : cases) {
    TIdReplyFTP reply;
    reply.ParseReplyLines(c.received);
    try {
      reply.RaiseAsError();
    } catch (const EIdReplyRFCError& e) {
      EXPECT_EQ(e.ReplyNumber(), c.number);
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_STREQ(e.what(), c.message.c_str());
      // Reached when the right error came. Falling out of the try block means RaiseAsError
      // returned, which is recorded below while the loop goes on.
      continue;
    }
    ADD_FAILURE() << "no exception";
  }
}

}  // namespace
