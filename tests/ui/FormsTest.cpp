// Tests of the form's stored settings: applied by name through the stored-settings loader, and refused
// values.
#include <gtest/gtest.h>

#include "platform/component/StoredSettings.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Forms.h"
#include "platform/ui/icons/QuarvelIcons.h"
#include "platform/ui/testing/TestUi.h"

namespace {

// Loads settings text into a live form and checks what the form then holds, what its published
// properties report, and which values it refuses. The fixture creates a fresh form through
// Application for each test, over the UI test double. Stored text names that form as Form1 with
// class TTestForm, so the name given in SetUp and the ClassName override must agree with the
// section headers in the tests.
class TTestForm : public TForm {
 public:
  using TForm::TForm;
  std::string ClassName() const override { return "TTestForm"; }
};

class FormsTest : public ::testing::Test {
 protected:
  // Constructed with the fixture, hence before SetUp calls Application->CreateForm.
  ui::testing::TTestUi ui;
  TTestForm* form = nullptr;
  void SetUp() override {
    Application->CreateForm(form);
    form->SetName("Form1");
  }
};

TEST_F(FormsTest, StoredLayoutAppliesByName) {
  // A dotted key such as Font.Height sets a property of the form's font object, not of the form
  // itself. The icon is binary, so it goes through QuoteStoredString to fit on one line.
  LoadStoredSettings(*form,
                     "[Form1: TTestForm]\n"
                     "Left = 100\n"
                     "Top = 100\n"
                     "Caption = \"Quarvel Update                          Even geduld A.U.B.\"\n"
                     "ClientHeight = 1\n"
                     "ClientWidth = 372\n"
                     "Color = clBtnFace\n"
                     "Font.Charset = DEFAULT_CHARSET\n"
                     "Font.Color = clWindowText\n"
                     "Font.Height = -11\n"
                     "Font.Name = \"Tahoma\"\n"
                     "Font.Style = \"[]\"\n"
                     "Position = poDesigned\n"
                     "BorderIcons = \"[biSystemMenu]\"\n"
                     "PixelsPerInch = 96\n" +
                         std::string("Icon.Data = ") + QuoteStoredString(QuarvelWindowIcon()) + "\n");
  EXPECT_EQ(form->Left(), 100);
  EXPECT_EQ(form->Top(), 100);
  // 14 characters of "Quarvel Update", 26 spaces and 18 of "Even geduld A.U.B." make 58, so the
  // run of spaces must survive loading.
  EXPECT_EQ(form->Caption().size(), 58u);
  EXPECT_EQ(form->ClientWidth(), 372);
  EXPECT_EQ(form->ClientHeight(), 1);
  EXPECT_EQ(form->Color(), clBtnFace);
  EXPECT_EQ(form->Font()->Charset(), 1);
  EXPECT_EQ(form->Font()->Color(), clWindowText);
  EXPECT_EQ(form->Font()->Height(), -11);
  EXPECT_EQ(form->Font()->Name(), "Tahoma");
  EXPECT_TRUE(form->Font()->Style().empty());
  EXPECT_EQ(form->Position(), poDesigned);
  EXPECT_EQ(form->BorderIcons(), TBorderIcons{biSystemMenu});
  EXPECT_EQ(form->PixelsPerInch(), 96);
  EXPECT_EQ(form->Icon()->Data(), QuarvelWindowIcon());
}

TEST_F(FormsTest, SettingsReadBackAsStored) {
  form->SetBorderIcons({biSystemMenu, biMaximize});
  form->Font()->SetStyle({fsBold, fsItalic});
  form->SetColor(clTeal);
  for (const TPropertyInfo& p : form->PublishedProperties()) {
    if (p.Name == "BorderIcons") {
      EXPECT_EQ(p.GetString(), "[biSystemMenu, biMaximize]");
    } else if (p.Name == "Color") {
      // The ordinal of a colour property is an index into ColorNames(), not the colour value.
      EXPECT_EQ(ColorNames().at(p.GetOrdinal()), "clTeal");
    } else if (p.Name == "Font") {
      for (const TPropertyInfo& f : p.GetObject()->PublishedProperties()) {
        if (f.Name == "Style") {
          EXPECT_EQ(f.GetString(), "[fsBold, fsItalic]");
        }
      }
    }
  }
  form->SetColor(0x123456);  // no name: reads back as -1
  for (const TPropertyInfo& p : form->PublishedProperties()) {
    if (p.Name == "Color") {
      EXPECT_EQ(p.GetOrdinal(), -1);
    }
  }
}

TEST_F(FormsTest, RefusedValuesRaiseAndKeepTheOldValue) {
  struct Case {
    const char* line;
    const char* expectedInMessage;
  };
  // The first case mixes a known and an unknown member: the whole set must be refused, not just
  // biClose.
  const Case cases[] = {
      {"BorderIcons = \"[biSystemMenu, biClose]\"", "Invalid property value: [biSystemMenu, biClose]"},
      {"Font.Style = \"[fsBold\"", "Invalid property value: [fsBold"},
      {"PixelsPerInch = 0", "Invalid property value: 0"},
      {"ClientWidth = -1", "Invalid property value: -1"},
      {"Icon.Data = \"not an icon\"", "Invalid icon: "},
      {"Color = clPlaid", "unknown value name"},
      {"Position = poSomewhere", "unknown value name"},
      {"Font.Charset = KLINGON_CHARSET", "unknown value name"},
      {"WindowState = wsMaximized", "has no setting WindowState"},
  };
  // All cases load into the same form, so the checks after the loop show that none of them left a
  // trace.
  for (const Case& c : cases) {
    try {
      LoadStoredSettings(*form, std::string("[Form1: TTestForm]\n") + c.line + "\n");
      ADD_FAILURE() << "accepted: " << c.line;
    } catch (const EStoredSettingsError& e) {
      // Only part of the message is compared, as the loader may put more text around it.
      EXPECT_NE(e.Message().find(c.expectedInMessage), std::string::npos) << e.Message();
    }
  }
  EXPECT_EQ(form->BorderIcons(), (TBorderIcons{biSystemMenu, biMinimize, biMaximize}));
  EXPECT_TRUE(form->Font()->Style().empty());
  EXPECT_EQ(form->PixelsPerInch(), 96);
  // 400 is the width the form had before any case ran; the refused -1 must not replace it.
  EXPECT_EQ(form->ClientWidth(), 400);
  EXPECT_TRUE(form->Icon()->Empty());
  EXPECT_EQ(form->Color(), clBtnFace);
}

}  // namespace
