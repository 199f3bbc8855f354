// The settings dialog "Настройки": current values in, checks as the window's own boxes,
// Отмена changes nothing, OK applies at once and saves config.ini, По умолчанию fills the
// boxes only.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/IniFile.h"
#include "app/QtText.h"
#include "app/SettingsDialog.h"
#include "app/UiTexts.h"
#include "cli/ConsoleRunner.h"
#include "tests/app/support/WindowFixture.h"

namespace tarvok {
namespace {

using SettingsDialogTest = WindowTest;

TEST_F(SettingsDialogTest, OkAppliesAndSavesAtOnceAWrongValueIsNamedAndCancelChangesNothing) {
  UseEmulator();
  OpenWindow();
  const std::string configBefore = ReadText("config.ini");

  // Отмена after editing: nothing changes, nothing is written.
  Dialogs.SettingsAnswers.push_back([](TSettingsValues& AValues) {
    AValues.MaxContextTokens = "1";
    return false;
  });
  QTest::mouseClick(Form().btnSettings, Qt::LeftButton);
  ASSERT_EQ(Dialogs.SettingsShown.size(), 1u);
  const TSettingsValues shown = Dialogs.SettingsShown[0];
  EXPECT_EQ(shown.MaxContextTokens, "80000");  // the file lacks it: the read default
  EXPECT_EQ(shown.TimeOutMinutes, "8");
  EXPECT_EQ(shown.GeminiApiUrlBase, Q(Emulator.UrlPattern()));
  EXPECT_EQ(shown.Proxy, "");
  EXPECT_EQ(Dm().MaxContextTokens, 80000);
  EXPECT_EQ(ReadText("config.ini"), configBefore);

  // Wrong values are named one by one, the dialog stays open; then OK with good ones.
  const struct {
    void (*Edit)(TSettingsValues&);
    std::string Named;
  } wrong[] = {
      {[](TSettingsValues& v) { v.MaxOutputTokens = "lots"; }, std::string("Ответ (токенов): ") + ui::kMsgMaxLimKontInvalid},
      {[](TSettingsValues& v) { v.TimeOutMinutes = "61"; }, std::string("Таймаут (минут): ") + ui::kMsgTimeOutRange},
      {[](TSettingsValues& v) { v.CreativityLevel = "9"; }, std::string("Креатив (0–5): ") + ui::kMsgKreaRange},
      {[](TSettingsValues& v) { v.Proxy = "ftp://proxy:21"; }, "Прокси: "},
      {[](TSettingsValues& v) { v.Proxy = "http://proxy:99999"; }, "Прокси: "},
      {[](TSettingsValues& v) { v.GeminiApiUrlBase = "generativelanguage"; }, "Адрес API (GeminiApiUrlBase): "},
  };
  for (const auto& c : wrong)
    Dialogs.SettingsAnswers.push_back([&c](TSettingsValues& AValues) {
      c.Edit(AValues);
      return true;
    });
  Dialogs.SettingsAnswers.push_back([](TSettingsValues& AValues) {
    AValues.MaxContextTokens = "5000";
    AValues.MaxOutputTokens = "7000";
    AValues.TimeOutMinutes = "15";
    AValues.CreativityLevel = "3";
    AValues.StreamAnswers = true;
    AValues.ShowThoughts = true;
    AValues.Proxy = "socks5h://me:s3cret@127.0.0.1:1080";
    return true;
  });
  QApplication::setActiveWindow(&Form());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
  QTest::keyClick(Form().memoPrompt, Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_EQ(Dialogs.SettingsShown.size(), 2u) << "Ctrl+, opens it too";
  ASSERT_EQ(Dialogs.SettingsRefusals.size(), std::size(wrong));
  for (std::size_t i = 0; i < std::size(wrong); ++i)
    EXPECT_TRUE(S(Dialogs.SettingsRefusals[i]).starts_with(wrong[i].Named)) << S(Dialogs.SettingsRefusals[i]);

  EXPECT_EQ(Dm().MaxContextTokens, 5000);
  EXPECT_EQ(Form().MaxLimKont->text(), "5000");
  EXPECT_EQ(Dm().MaxOutputTokens, 7000);
  EXPECT_EQ(Dm().TimeOut1, 900);
  EXPECT_EQ(Form().TimeOutEdit->text(), "15");
  EXPECT_DOUBLE_EQ(Dm().Temperature, 0.8);
  EXPECT_TRUE(Form().chkStreamAnswers->isChecked());
  EXPECT_TRUE(Form().chkShowThoughts->isChecked());
  EXPECT_EQ(Dm().Proxy, "socks5h://me:s3cret@127.0.0.1:1080");
  EXPECT_TRUE(Dialogs.Messages.empty()) << "the window's boxes took the values without a message";
  TIniFile saved(Path("config.ini"));
  EXPECT_EQ(saved.ReadInteger("Settings", "MaxContextTokens", 0), 5000);
  EXPECT_EQ(saved.ReadInteger("Settings", "MaxOutputTokens", 0), 7000);
  EXPECT_EQ(saved.ReadString("Settings", "CreativityLevel", ""), "3");
  EXPECT_EQ(saved.ReadString("Settings", "StreamAnswers", ""), "1");
  EXPECT_EQ(saved.ReadString("Settings", "ShowThoughts", ""), "1");
  EXPECT_EQ(saved.ReadString("Settings", "Proxy", ""), "socks5h://me:s3cret@127.0.0.1:1080");
  EXPECT_EQ(Status(), "Настройки сохранены.");

  // Read back on the next start.
  CloseWindow();
  OpenWindow();
  EXPECT_EQ(Dm().Proxy, "socks5h://me:s3cret@127.0.0.1:1080");
  EXPECT_EQ(Dm().MaxOutputTokens, 7000);
}

TEST_F(SettingsDialogTest, AConfigWithoutAProxyIsWrittenWithoutTheKey) {
  OpenWindow();
  CloseWindow();
  EXPECT_EQ(ReadText("config.ini").find("Proxy="), std::string::npos);
}

// The proxy reaches a program the window starts (as the CLI's runs are started), and its
// password appears in no message when the proxy cannot be reached.
TEST_F(SettingsDialogTest, TheProxyReachesStartedProgramsAndAnUnreachableOneIsNamedWithoutItsPassword) {
  UseEmulator();
  // A port nobody listens on: the connection is refused at once.
  const std::string proxy = "http://user:pa55word@127.0.0.1:9";
  WriteText("config.ini", "[Settings]\r\nGeminiApiUrlBase=" + Emulator.UrlPattern() + "\r\nProxy=" + proxy + "\r\n");
  OpenWindow();
  const std::string env = RunConsoleCommand("env", "", FDir.string(), 30, nullptr);
  for (const char* name : {"HTTPS_PROXY=", "HTTP_PROXY=", "ALL_PROXY="})
    EXPECT_NE(env.find(std::string(name) + proxy), std::string::npos) << name;

  SendAndWait("through the proxy");
  EXPECT_TRUE(Emulator.Requests().empty()) << "nothing went around the proxy";
  const std::string shown = Page().ChatHtml() + S(Form().memoPrompt->toPlainText()) + Status();
  EXPECT_NE(shown.find("(прокси "), std::string::npos) << shown;
  EXPECT_NE(shown.find("http://user:***@127.0.0.1:9"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("pa55word"), std::string::npos);
  for (const auto& m : Dialogs.Messages) EXPECT_EQ(S(m).find("pa55word"), std::string::npos);
  CloseWindow();

  // Cleared again: the variables are what the process had.
  WriteText("config.ini", "[Settings]\r\nProxy=\r\n");
  OpenWindow();
  EXPECT_EQ(RunConsoleCommand("env", "", FDir.string(), 30, nullptr).find(proxy), std::string::npos);
}

TEST(SettingsDialogWidgetTest, DefaultsFillTheBoxesOnlyAndOkStaysOpenOnAWrongValue) {
  TSettingsValues start = TSettingsValues::Defaults();
  start.MaxContextTokens = "777";
  start.Proxy = "http://proxy:3128";
  int validated = 0;
  TSettingsDialog dialog(start, [&](const TSettingsValues& AValues) {
    ++validated;
    return AValues.Validate();
  });
  EXPECT_EQ(dialog.Values(), start);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Настройки"));

  dialog.TimeOutMinutes->setText("0");
  dialog.show();
  QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
  EXPECT_EQ(validated, 1);
  EXPECT_TRUE(dialog.isVisible()) << "stays open";
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_TRUE(dialog.ErrorLabel->text().startsWith(QStringLiteral("Таймаут (минут): От 1 до 60")))
      << dialog.ErrorLabel->text().toStdString();

  QTest::mouseClick(dialog.btnDefaults, Qt::LeftButton);
  EXPECT_EQ(dialog.Values(), TSettingsValues::Defaults());
  EXPECT_EQ(validated, 1) << "the defaults are only shown";
  QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
  EXPECT_EQ(dialog.result(), static_cast<int>(QDialog::Accepted));
}

}  // namespace
}  // namespace tarvok
