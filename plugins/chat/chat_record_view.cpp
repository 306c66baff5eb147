#include "chat_manager.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFontDialog>
#include <QMessageBox>
#include <QSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "base/gbk.h"
#include "chat_form.h"
#include "chat_manager_local.h"
#include "chat_record.h"
#include "chat_record_form.h"
#include "document/chat_document.h"
#include "emote/emote.h"
#include "file_window.h"
#include "kiv_audio.h"
#include "manager/global_manager.h"
#include "plugin/plugin_manager.h"
#include "udp_interface.h"
#include "video_interface.h"

namespace kiv::chat {

// ---- records -----------------------------------------------------------------------------------------

void TManager::SaveChatRecord(std::uint32_t code, const QString& heading, const QString& document) {
  if (GlobalManager->SetupInfo.SaveHistory == 0) return;
  const std::filesystem::path file = ChatRecordPath(GlobalManager->UserFolder(), code);
  QTextDocument line;
  QTextCursor(&line).insertText(heading);
  const QString head = SanitiseChatDocument(line.toHtml());
  if (chat::SaveChatRecord(file, MyCode(), head.toStdString()))
    chat::SaveChatRecord(file, MyCode(), document.toStdString());
}

std::optional<TRecordPage> TManager::LoadChatRecord(std::size_t page, std::uint32_t code, QTextEdit* view,
                                                    bool all) {
  view->clear();
  TRecordPage result;
  result.file = ChatRecordPath(GlobalManager->UserFolder(), code);
  const auto records = LoadChatRecords(result.file, MyCode());
  if (!records) return std::nullopt;
  result.records = records->size();
  result.pages = ChatRecordPageCount(records->size());
  result.page = std::clamp<std::size_t>(page, 1, result.pages);
  const std::span<const std::string> shown = all ? std::span<const std::string>(*records)
                                                 : ChatRecordPage(*records, result.page);
  // Every message is two records, its heading and its document; a page starts at an odd record,
  // so the records at even places of a page are headings.
  QTextCursor cursor(view->document());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const bool heading = i % 2 == 0;
    cursor.movePosition(QTextCursor::End);
    if (i > 0) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    const int start = cursor.position();
    const QTextDocumentFragment fragment = QTextDocumentFragment::fromHtml(SanitiseChatDocument(Q(shown[i])));
    if (heading) {
      cursor.setBlockFormat(TChatRecordForm::HeadingBlockFormat());
      cursor.insertText(fragment.toPlainText().simplified(), TextStyle(kStyleHeadInfo));
    } else {
      cursor.insertFragment(fragment);
      QTextCursor body(view->document());
      body.setPosition(start);
      body.setPosition(cursor.position(), QTextCursor::KeepAnchor);
      body.mergeBlockFormat(TChatRecordForm::BodyBlockFormat());
      CoverNameToPic(view, start);
    }
  }
  return result;
}

std::optional<TRecordPage> TManager::LoadSystemMsg(std::size_t page, QTextEdit* view, bool all) {
  view->clear();
  TRecordPage result;
  result.file = GlobalManager->UserFolder() / "ChatRecord" / "SystemMsg.dat";
  std::ifstream in(result.file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<QString> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(Q(GbkToUtf8(line)));
  }
  result.records = lines.size();
  result.pages = lines.empty() ? 1 : (lines.size() - 1) / kChatRecordsPerPage + 1;
  result.page = std::clamp<std::size_t>(page, 1, result.pages);
  QTextCursor cursor(view->document());
  const std::size_t first = all ? 0 : (result.page - 1) * kChatRecordsPerPage;
  const std::size_t end = all ? lines.size() : std::min(lines.size(), first + kChatRecordsPerPage);
  for (std::size_t i = first; i < end; ++i) {
    const bool heading = i % 2 == 0;
    cursor.movePosition(QTextCursor::End);
    if (i > first) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.setBlockFormat(heading ? TChatRecordForm::HeadingBlockFormat()
                                  : TChatRecordForm::BodyBlockFormat());
    cursor.insertText(lines[i], heading ? TextStyle(kStyleHeadInfo) : QTextCharFormat());
  }
  view->moveCursor(QTextCursor::End);
  return result;
}

void TManager::ViewChatRecord(int kind, std::uint32_t code) {
  if (!record_form_) {
    record_form_ = new TChatRecordForm(*this);
    GlobalManager->UpdateFormSkin(record_form_);
  }
  record_form_->FillTree();
  record_form_->show();
  record_form_->raise();
  record_form_->activateWindow();
  if (kind == 1 && code != 0 && GlobalManager->GetFriendInfo(code))
    record_form_->Select(code);
  else if (code == 0)
    record_form_->Select(0);
}

}  // namespace kiv::chat
