// Shared helpers of the window tests. Including this header makes the test
// program build one QApplication on Qt's offscreen platform before the first
// test and install the program's look. A message box nobody answers fails
// the test that raised it and answers Cancel: no box is ever left waiting.
// Tests answer boxes themselves with MessageAnswers.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QTest>
#include <QtGlobal>
#include <memory>
#include <vector>

#include "platform/ui/guardedapp.h"
#include "platform/ui/look.h"
#include "platform/ui/messagedlg.h"

namespace uitest {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "cardeck-test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<cvui::TGuardedApplication>(argc, argv);
    QCoreApplication::setApplicationName("Cardeck");
    cvui::InstallLook();
    cvui::SetMessageDlgHook([](const cvui::TMessageDlgRequest& request) {
      ADD_FAILURE() << "unanswered message box: " << request.Text.toStdString();
      return cvui::TModalResult::Cancel;
    });
  }
  void TearDown() override {
    cvui::SetMessageDlgHook({});
    app_.reset();
  }

 private:
  std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Answers the message boxes of its scope with the given results in turn and
// records what was asked; a box beyond the last answer fails the test.
class MessageAnswers {
 public:
  explicit MessageAnswers(std::vector<cvui::TModalResult> answers = {})
      : answers_(std::move(answers)), hook_([this](const cvui::TMessageDlgRequest& request) {
          asked_.push_back(request);
          if (asked_.size() > answers_.size()) {
            ADD_FAILURE() << "unexpected message box: " << request.Text.toStdString();
            return cvui::TModalResult::Cancel;
          }
          return answers_[asked_.size() - 1];
        }) {}

  const std::vector<cvui::TMessageDlgRequest>& Asked() const { return asked_; }

 private:
  std::vector<cvui::TModalResult> answers_;
  std::vector<cvui::TMessageDlgRequest> asked_;
  cvui::TScopedMessageDlgHook hook_;
};

// Types text into widget key by key, as QTest::keyClicks does, but also
// characters beyond ASCII (keyClicks knows no key for them).
inline void TypeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      QTest::keyClick(widget, char(c.unicode()));
    } else {
      QTest::sendKeyEvent(QTest::Press, widget, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, widget, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    }
  }
}

}  // namespace uitest
