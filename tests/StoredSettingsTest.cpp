// Tests of the stored-settings loader: the format, every kind of setting, the errors it names and the
// loading state around it (with a test window and with the FTP client's own settings).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "platform/component/StoredSettings.h"
#include "platform/rtl/Exception.h"

namespace {

// Fills in the name and kind alone; the caller adds the accessors that suit the kind: string ones
// for text, ordinal ones for integers, Booleans and enumerations, GetObject for a group.
TPropertyInfo Prop(const std::string& name, TPropertyInfo::Kind kind) {
  TPropertyInfo info;
  info.Name = name;
  info.PropKind = kind;
  return info;
}

// The group of settings behind Font, reached by dotted names such as Font.Height. Its accessors
// capture this, so a property list must not be used after its font is gone.
class TTestFont : public TPersistent {
 public:
  std::string ClassName() const override { return "TTestFont"; }
  std::vector<TPropertyInfo> PublishedProperties() override {
    TPropertyInfo name = Prop("Name", TPropertyInfo::Kind::String);
    name.GetString = [this] { return name_; };
    name.SetString = [this](const std::string& v) { name_ = v; };
    TPropertyInfo height = Prop("Height", TPropertyInfo::Kind::Integer);
    height.GetOrdinal = [this] { return height_; };
    height.SetOrdinal = [this](int64_t v) { height_ = static_cast<int>(v); };
    return {name, height};
  }
  // The starting values differ from what the tests load, so a setting that was not applied shows
  // up.
  std::string name_ = "Default";
  int height_ = 0;
};

// A window with one setting of every kind; records whether each write happened while loading.
class TTestWindow : public TComponent {
 public:
  // The loader finds a component by the name in the section header and then checks its class, so
  // [Window1: TTestWindow] fits this object while [Window1: TForm] is refused.
  TTestWindow() { SetName("Window1"); }
  std::string ClassName() const override { return "TTestWindow"; }
  std::vector<TPropertyInfo> PublishedProperties() override {
    using Kind = TPropertyInfo::Kind;
    TPropertyInfo caption = Prop("Caption", Kind::String);
    caption.GetString = [this] { return caption_; };
    caption.SetString = [this](const std::string& v) {
      Record("Caption");
      caption_ = v;
    };
    TPropertyInfo left = Prop("Left", Kind::Integer);
    left.GetOrdinal = [this] { return left_; };
    // The value arrives as 64 bits and is narrowed here without a check, so the loader has to
    // refuse what does not fit: 4294967296 would turn into 0. The "number too large" case below
    // holds it to that.
    left.SetOrdinal = [this](int64_t v) {
      Record("Left");
      left_ = static_cast<int>(v);
    };
    TPropertyInfo visible = Prop("Visible", Kind::Boolean);
    visible.GetOrdinal = [this] { return visible_ ? 1 : 0; };
    visible.SetOrdinal = [this](int64_t v) {
      Record("Visible");
      visible_ = v != 0;
    };
    TPropertyInfo position = Prop("Position", Kind::Enumeration);
    // A name's place in this list is its ordinal, so poScreenCenter is stored as 2; reordering the
    // names changes what stored text means.
    position.EnumNames = {"poDesigned", "poDefault", "poScreenCenter"};
    position.GetOrdinal = [this] { return position_; };
    position.SetOrdinal = [this](int64_t v) {
      Record("Position");
      position_ = static_cast<int>(v);
    };
    TPropertyInfo font = Prop("Font", Kind::Object);
    // Hands out the font itself and has no setter: members are changed in place through the
    // pointer, and a plain "Font = 3" must be refused.
    font.GetObject = [this] { return &font_; };
    // Secrets whose errors would quote the value: a number, and a text with a rule.
    TPropertyInfo passCount = Prop("PassCount", Kind::Integer);
    // Nothing is kept for the two secret settings, because the tests look at the error text they
    // lead to and not at a stored value.
    passCount.GetOrdinal = [] { return 0; };
    passCount.SetOrdinal = [](int64_t) {};
    TPropertyInfo passphrase = Prop("Passphrase", Kind::String);
    passphrase.GetString = [] { return std::string(); };
    passphrase.SetString = [](const std::string& v) {
      // Quotes the value on purpose, so that the loader has to remove it from an error text it did
      // not write itself.
      if (v.size() < 8) throw rtl::Exception("'" + v + "' is too short");
    };
    return {caption, left, visible, position, font, passCount, passphrase};
  }
  // Called by the setters of Caption, Left, Visible and Position before they store, so the list
  // shows both the order of the writes and the loading state at each, as in "Left:loading".
  void Record(const std::string& name) { writes_.push_back(name + (IsLoading() ? ":loading" : ":idle")); }
  // Counts how often the end-of-loading step runs, which lets the tests tell a load that never
  // began from one that stopped midway.
  void Loaded() override { ++loadedCalls_; }

  std::string caption_;
  int left_ = 0;
  bool visible_ = false;
  // Starts at 1 so that the loaded ordinal 2 is a visible change.
  int position_ = 1;
  TTestFont font_;
  std::vector<std::string> writes_;
  int loadedCalls_ = 0;
};

TEST(StoredSettingsTest, AppliesEveryKindInOrderWhileLoading) {
  TTestWindow window;
  // The text mixes what the format has to tolerate: a comment, a blank line, CR LF and LF ends,
  // blanks around names and values, names in another case and a last line without a line end. In
  // the caption, \x41 becomes A, \xfF the byte 255, and the inner run of blanks is kept. $10 is
  // hexadecimal for 16.
  LoadStoredSettings(window,
                     "# a comment\n"
                     "\n"
                     "[Window1: TTestWindow]\r\n"
                     "  Caption = \"Quarvel Update   \\\"x\\\" \\\\ \\t\\x41\\xfF\"  \n"
                     "Left=-11\n"
                     "visible = true\n"
                     "Position = POSCREENCENTER\n"
                     "Font.Name = \"Tahoma\"\n"
                     "Font.Height = $10");
  EXPECT_EQ(window.caption_, "Quarvel Update   \"x\" \\ \tA\xff");
  EXPECT_EQ(window.left_, -11);
  EXPECT_TRUE(window.visible_);
  EXPECT_EQ(window.position_, 2);
  EXPECT_EQ(window.font_.name_, "Tahoma");
  EXPECT_EQ(window.font_.height_, 16);
  // The writes follow the order of the text. The two Font lines leave no entry because TTestFont's
  // setters do not record.
  EXPECT_EQ(window.writes_, (std::vector<std::string>{"Caption:loading", "Left:loading", "Visible:loading",
                                                      "Position:loading"}));
  EXPECT_EQ(window.loadedCalls_, 1);
  EXPECT_FALSE(window.IsLoading());
}

// The text as Notepad saves it: a UTF-8 byte-order mark first, CR LF line ends, UTF-8 strings.
TEST(StoredSettingsTest, LeadingUtf8ByteOrderMarkIsSkipped) {
  TTestWindow window;
  LoadStoredSettings(window,
                     "\xEF\xBB\xBF[Window1: TTestWindow]\r\nCaption = \"\xC3\xA9t\xC3\xA9\"\r\nLeft = 7\r\n");
  // The two-byte UTF-8 letters come through byte for byte, with no conversion to another character
  // set.
  EXPECT_EQ(window.caption_, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(window.left_, 7);
}

TEST(StoredSettingsTest, QuotedStringsReadBackAsWritten) {
  // The samples hold what quoting has to protect: quotes, backslashes, control characters and a
  // NUL, which needs the explicit length 8 to get into the string. The last one holds single bytes
  // above 127 that are not valid UTF-8 and must still survive.
  const std::string samples[] = {
      "", "plain", "a\"b\\c", "tab\tcr\rlf\n", std::string("nul\0del\x7f", 8), "\xe9t\xe9"};
  for (const std::string& sample : samples) {
    TTestWindow window;
    // No quotes are added around the value here, so QuoteStoredString has to supply them along
    // with the escapes.
    LoadStoredSettings(window, "[Window1: TTestWindow]\nCaption = " + QuoteStoredString(sample) + "\n");
    EXPECT_EQ(window.caption_, sample) << QuoteStoredString(sample);
  }
}

// One faulty text and the complete message expected for it, compared exactly, so any change of
// wording in the loader shows here.
struct BadCase {
  const char* what;
  std::string text;
  std::string message;
};

TEST(StoredSettingsTest, BadSettingsFailNamingSettingAndValue) {
  const std::string head = "[Window1: TTestWindow]\nCaption = \"ok\"\n";
  // Two forms of message occur. "Stored settings, line N" is for text that breaks the format;
  // "Stored setting X = value (line N)" is for a well-formed line that cannot be applied. A value
  // is replaced by (hidden) when its name holds "pass" in any case, also inside the text of
  // another error. For Passphrase the escape \x65 is e, so the rule sees "secret", six characters,
  // and that decoded form must not appear either.
  const BadCase cases[] = {
      {"unknown setting", head + "Colour = clRed\n",
       "Stored setting Window1.Colour = clRed (line 3): TTestWindow has no setting Colour"},
      {"unknown nested setting", head + "Font.Size = 8\n",
       "Stored setting Window1.Font.Size = 8 (line 3): TTestFont has no setting Size"},
      {"bad enumeration name", head + "Position = poCentre\n",
       "Stored setting Window1.Position = poCentre (line 3): unknown value name (one of poDesigned, "
       "poDefault, "
       "poScreenCenter)"},
      {"non-number", head + "Left = 1OO\n",
       "Stored setting Window1.Left = 1OO (line 3): '1OO' is not a valid integer value"},
      {"number too large", head + "Left = 4294967296\n",
       "Stored setting Window1.Left = 4294967296 (line 3): '4294967296' is not a valid integer value"},
      {"bad Boolean", head + "Visible = yes\n",
       "Stored setting Window1.Visible = yes (line 3): not a Boolean (True or False)"},
      {"unquoted text", head + "Font.Name = Tahoma\n",
       "Stored setting Window1.Font.Name = Tahoma (line 3): a text is written in double quotes"},
      {"group set as a value", head + "Font = 3\n",
       "Stored setting Window1.Font = 3 (line 3): Font is a group of settings; set its members by dotted "
       "name"},
      {"member of a plain setting", head + "Left.X = 3\n",
       "Stored setting Window1.Left.X = 3 (line 3): Left of TTestWindow has no member settings"},
      {"unknown component", "[Button1: TButton]\nLeft = 1\n",
       "Stored setting Button1.Left = 1 (line 2): there is no component Button1"},
      {"wrong class", "[Window1: TForm]\nLeft = 1\n",
       "Stored setting Window1.Left = 1 (line 2): Window1 is a TTestWindow, not a TForm"},
      {"password value hidden", head + "Password = \"secret1\"\n",
       "Stored setting Window1.Password = (hidden) (line 3): TTestWindow has no setting Password"},
      {"any name holding pass, any case", head + "ProxyPASSWD = \"secret1\"\n",
       "Stored setting Window1.ProxyPASSWD = (hidden) (line 3): TTestWindow has no setting ProxyPASSWD"},
      {"secret number quoted by the conversion", head + "passcount = 12secret\n",
       "Stored setting Window1.passcount = (hidden) (line 3): '(hidden)' is not a valid integer value"},
      {"secret text quoted by the setting's rule", head + "Passphrase = \"s\\x65cret\"\n",
       "Stored setting Window1.Passphrase = (hidden) (line 3): '(hidden)' is too short"},
      {"a broken section line holding a password", "[Window1: TTestWindow Password = \"secret1\"\n",
       "Stored settings, line 1: a section is written [Name: Class], not a line naming a password (not "
       "shown)"},
      {"unterminated string", head + "Caption = \"open\n",
       "Stored settings, line 3: setting Window1.Caption has a string without its closing quote or with a "
       "bad "
       "escape"},
      {"bad escape", head + "Caption = \"a\\qb\"\n",
       "Stored settings, line 3: setting Window1.Caption has a string without its closing quote or with a "
       "bad "
       "escape"},
      {"no equals sign", head + "Left 100\n", "Stored settings, line 3: a setting is written Name = value"},
      {"no value", head + "Left =\n", "Stored settings, line 3: setting Left has no value"},
      {"setting before a section", "Left = 1\n",
       "Stored settings, line 1: setting Left stands before any [Name: Class] section"},
      {"bad section", "[Window1]\n",
       "Stored settings, line 1: a section is written [Name: Class], not [Window1]"},
      {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF[Window1: TTestWindow]\n",
       "Stored settings, line 1: a setting is written Name = value"},
  };
  for (const BadCase& c : cases) {
    TTestWindow window;
    try {
      LoadStoredSettings(window, c.text);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EStoredSettingsError& e) {
      // Compares the whole message, so a value that should be hidden cannot slip in elsewhere in
      // the text.
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
    // A failed load must still take the window out of the loading state, or later changes would go
    // on being treated as part of a load.
    EXPECT_FALSE(window.IsLoading()) << c.what;
  }
}

TEST(StoredSettingsTest, SyntaxErrorChangesNothingAndSettingErrorStopsTheLoad) {
  TTestWindow window;
  EXPECT_THROW(LoadStoredSettings(window, "[Window1: TTestWindow]\nLeft = 5\nCaption = \"x\n"),
               EStoredSettingsError);
  EXPECT_EQ(window.left_, 0);
  EXPECT_EQ(window.loadedCalls_, 0);

  // This text is well formed, so applying begins: Left becomes 5, the unknown Top stops the load,
  // and Caption after it is never reached. What was applied is not taken back.
  EXPECT_THROW(LoadStoredSettings(window, "[Window1: TTestWindow]\nLeft = 5\nTop = 1\nCaption = \"late\"\n"),
               EStoredSettingsError);
  EXPECT_EQ(window.left_, 5);
  EXPECT_EQ(window.caption_, "");
  EXPECT_EQ(window.loadedCalls_, 1);  // the end-of-loading step ran all the same
  EXPECT_FALSE(window.IsLoading());
}

// The FTP client's settings as the update window stores them, plus a TLS setting that only loading admits.
TEST(StoredSettingsTest, FtpClientSettingsLoadThroughTheLoadingState) {
  TTestWindow window;
  // The client is tied to the window by its constructor argument. The loader is given the window
  // alone and has to find IdFTP1 through it, so the name must be set before the load.
  auto* ftp = new TIdFTP(&window);
  ftp->SetName("IdFTP1");
  LoadStoredSettings(window,
                     "[IdFTP1: TIdFTP]\n"
                     "AutoLogin = True\n"
                     "Host = \"127.0.0.1\"\n"
                     "Passive = True\n"
                     "Password = \"abc\\\"d1\\\\\"\n"
                     "Username = \"Quarvel\"\n"
                     "ProxySettings.ProxyType = fpcmNone\n"
                     "ProxySettings.Port = 0\n"
                     "DataPortProtection = ftpdpsPrivate\n");
  EXPECT_TRUE(ftp->AutoLogin());
  EXPECT_EQ(ftp->Host(), "127.0.0.1");
  EXPECT_TRUE(ftp->Passive());
  // Undoing the escapes of the C++ literal and then those of the stored text leaves abc"d1\, with
  // one quote and one backslash.
  EXPECT_EQ(ftp->Password(), "abc\"d1\\");
  EXPECT_EQ(ftp->Username(), "Quarvel");
  EXPECT_EQ(ftp->ProxySettings().ProxyType(), fpcmNone);
  EXPECT_EQ(ftp->ProxySettings().Port(), 0);
  // ProxySettings.Port = 0 went to the nested group; the client's own port was not in the text and
  // keeps 21.
  EXPECT_EQ(ftp->Port(), 21);
  // Stored without its rule while loading; the end-of-loading step found no TLS handler and cleared it.
  EXPECT_EQ(ftp->DataPortProtection(), ftpdpsClear);
  EXPECT_EQ(ftp->UseTLS(), utNoTLSSupport);
  EXPECT_FALSE(ftp->IsLoading());

  // Outside loading the same value is refused by the setting's rule.
  EXPECT_THROW(ftp->SetDataPortProtection(ftpdpsPrivate), EIdFTPNoDataPortProtectionWOEncryption);
}

TEST(StoredSettingsTest, RefusedChangeNamesTheSettingAndKeepsTheRuleMessage) {
  TTestWindow window;
  auto* ftp = new TIdFTP(&window);
  ftp->SetName("IdFTP1");
  try {
    // The order of the lines matters: TryNATFastTrack is on by the time Passive = False arrives,
    // and the client's rule refuses that pair. The loader wraps the refusal in its own exception,
    // adding setting and line in front of the rule's message.
    LoadStoredSettings(window, "[IdFTP1: TIdFTP]\nTryNATFastTrack = True\nPassive = False\n");
    ADD_FAILURE() << "no error";
  } catch (const EStoredSettingsError& e) {
    // "Passive" holds "pass": its value is not shown either.
    EXPECT_EQ(e.Message(),
              "Stored setting IdFTP1.Passive = (hidden) (line 3): Can not use active transfers with NAT "
              "fastracking.");
  }
  // The refused False must not have been stored before the rule threw.
  EXPECT_TRUE(ftp->Passive());
}

}  // namespace
