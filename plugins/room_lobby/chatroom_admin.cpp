#include "chatroom_admin.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

#include "chatroom_manager.h"
#include "controls/gbk_limit.h"
#include "manager/global_manager.h"

namespace kiv::room_lobby {

namespace lw = lobby_wire;

namespace {

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

QPushButton* NamedButton(const QString& text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  return button;
}

QComboBox* CodeList(QWidget* parent, const char* name) {
  auto* list = new QComboBox(parent);
  list->setObjectName(QLatin1String(name));
  list->setEditable(true);
  list->setInsertPolicy(QComboBox::NoInsert);
  list->lineEdit()->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), list));
  return list;
}

void FillList(QComboBox* list, const std::vector<std::uint32_t>& codes) {
  list->clear();
  for (std::uint32_t code : codes) list->addItem(QString::number(code), code);
  if (list->count() > 0) list->setCurrentIndex(0);
}

bool Ask(const char* question) {
  return GlobalManager->ShowMessage(QString::fromUtf8(question), kMessageQuestion) == 1;
}

}  // namespace

TAdminForm::TAdminForm(TManager& manager) : QWidget(nullptr, Qt::Window), manager_(manager) {
  setObjectName(QStringLiteral("AdminForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("管理员设置"));
  Build();
  GlobalManager->UpdateFormSkin(this);
}

void TAdminForm::Build() {
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  background_ = new QLineEdit(this);
  background_->setObjectName(QStringLiteral("BackgroundBox"));
  LimitGbkLength(background_, 254);
  form->addRow(QStringLiteral("背景图片"), background_);
  background_mode_ = new QComboBox(this);
  background_mode_->setObjectName(QStringLiteral("BackgroundModeCombo"));
  background_mode_->addItems({QStringLiteral("无背景"), QStringLiteral("拉伸显示"),
                              QStringLiteral("平铺显示"), QStringLiteral("居中显示")});
  form->addRow(QStringLiteral("背景显示"), background_mode_);
  icon_ = new QLineEdit(this);
  icon_->setObjectName(QStringLiteral("IconBox"));
  LimitGbkLength(icon_, 100);
  form->addRow(QStringLiteral("房间图标"), icon_);
  welcome_ = new QPlainTextEdit(this);
  welcome_->setObjectName(QStringLiteral("WelcomeBox"));
  LimitGbkLength(welcome_, 200);
  form->addRow(QStringLiteral("欢迎词"), welcome_);
  deputy_ = new QLineEdit(this);
  deputy_->setObjectName(QStringLiteral("DeputyBox"));
  deputy_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), deputy_));
  form->addRow(QStringLiteral("副室主号码"), deputy_);
  block_public_chat_ = new QCheckBox(QStringLiteral("是否屏蔽公聊"), this);
  block_public_chat_->setObjectName(QStringLiteral("BlockPublicChatCheck"));
  managers_unblock_ = new QCheckBox(QStringLiteral("允许管理删除黑名单"), this);
  managers_unblock_->setObjectName(QStringLiteral("ManagersUnblockCheck"));
  form->addRow(block_public_chat_);
  form->addRow(managers_unblock_);

  auto list_row = [&](const QString& caption, QComboBox* list, QPushButton* add, QPushButton* remove) {
    auto* row = new QHBoxLayout;
    row->addWidget(list, 1);
    row->addWidget(add);
    row->addWidget(remove);
    form->addRow(caption, row);
  };
  managers_ = CodeList(this, "ManagerCombo");
  QPushButton* add_manager = NamedButton(QStringLiteral("添加"), "AddManagerButton", this);
  QPushButton* remove_manager = NamedButton(QStringLiteral("删除"), "RemoveManagerButton", this);
  list_row(QStringLiteral("管理员"), managers_, add_manager, remove_manager);
  black_list_ = CodeList(this, "BlackCombo");
  QPushButton* add_black = NamedButton(QStringLiteral("添加"), "AddBlackButton", this);
  QPushButton* remove_black = NamedButton(QStringLiteral("删除"), "RemoveBlackButton", this);
  list_row(QStringLiteral("黑名单"), black_list_, add_black, remove_black);
  layout->addLayout(form);

  auto* buttons = new QHBoxLayout;
  apply_ = NamedButton(QStringLiteral("应用"), "ApplyButton", this);
  apply_->setEnabled(false);
  QPushButton* close = NamedButton(QStringLiteral("关闭"), "CloseButton", this);
  buttons->addStretch(1);
  buttons->addWidget(apply_);
  buttons->addWidget(close);
  layout->addLayout(buttons);

  connect(add_manager, &QPushButton::clicked, this, [this] { AddManager(); });
  connect(remove_manager, &QPushButton::clicked, this, [this] { RemoveManager(); });
  connect(add_black, &QPushButton::clicked, this, [this] { AddBlack(); });
  connect(remove_black, &QPushButton::clicked, this, [this] { RemoveBlack(); });
  connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
  connect(close, &QPushButton::clicked, this, &QWidget::close);
}

void TAdminForm::ShowAdmin() {
  const std::optional<TRoomAdmin>& admin = manager_.Admin();
  if (!admin) return;
  setWindowTitle(QStringLiteral("管理员设置") + QStringLiteral(" [%1]").arg(admin->room.RoomID));
  FillList(managers_, admin->managers);
  FillList(black_list_, admin->black_list);
  apply_->setEnabled(admin->setup.has_value());
  if (!admin->setup) return;
  const lw::TRoomSetup& s = *admin->setup;
  background_->setText(Q(s.background));
  background_mode_->setCurrentIndex(s.background_mode < background_mode_->count() ? s.background_mode : 0);
  icon_->setText(Q(s.icon));
  welcome_->setPlainText(Q(s.welcome));
  deputy_->setText(s.deputy != 0 ? QString::number(s.deputy) : QString());
  block_public_chat_->setChecked(s.public_chat == 0);
  managers_unblock_->setChecked(s.managers_unblock != 0);
}

bool TAdminForm::IsOwner() const {
  return manager_.Admin() && manager_.Admin()->room.MasterCode == manager_.MyCode();
}

std::optional<std::uint32_t> TAdminForm::TypedCode(const QComboBox* list) const {
  bool ok = false;
  const std::uint32_t code = list->currentText().trimmed().toUInt(&ok);
  if (ok && code != 0) return code;
  GlobalManager->ShowMessage(QStringLiteral("请输入正确的用户号码。"));
  return std::nullopt;
}

void TAdminForm::AddManager() {
  if (!manager_.Admin()) return;
  if (!IsOwner()) {
    GlobalManager->ShowMessage(QStringLiteral("你没有此权限"));
    return;
  }
  if (const std::optional<std::uint32_t> code = TypedCode(managers_))
    manager_.SendCollectionRoom(manager_.Admin()->room.RoomID, *code, lw::kAddManager);
}

void TAdminForm::RemoveManager() {
  if (!manager_.Admin() || managers_->currentIndex() < 0) return;
  if (!IsOwner()) {
    GlobalManager->ShowMessage(QStringLiteral("你没有此权限"));
    return;
  }
  const std::uint32_t code = managers_->currentData().toUInt();
  QPointer<TAdminForm> alive(this);
  if (Ask("确定删除此管理员？") && alive && manager_.Admin())
    manager_.SendCollectionRoom(manager_.Admin()->room.RoomID, code, lw::kRemoveManager);
}

void TAdminForm::AddBlack() {
  if (!manager_.Admin()) return;
  if (const std::optional<std::uint32_t> code = TypedCode(black_list_))
    manager_.SendCollectionRoom(manager_.Admin()->room.RoomID, *code, lw::kAddBlack);
}

void TAdminForm::RemoveBlack() {
  const std::optional<TRoomAdmin>& admin = manager_.Admin();
  if (!admin || black_list_->currentIndex() < 0) return;
  const bool managers_may = admin->setup && admin->setup->managers_unblock != 0;
  if (!IsOwner() && !managers_may) {
    GlobalManager->ShowMessage(QStringLiteral("你没有此权限"));
    return;
  }
  const std::uint32_t code = black_list_->currentData().toUInt();
  QPointer<TAdminForm> alive(this);
  if (Ask("确定解除此黑名单号码？") && alive && manager_.Admin())
    manager_.SendCollectionRoom(manager_.Admin()->room.RoomID, code, lw::kRemoveBlack);
}

void TAdminForm::Apply() {
  const std::optional<TRoomAdmin>& admin = manager_.Admin();
  if (!admin || !admin->setup) return;
  if (!IsOwner()) {
    GlobalManager->ShowMessage(QStringLiteral("你没有此权限"));
    return;
  }
  lw::TRoomSetup s;
  s.room = admin->room.RoomID;
  s.opaque = admin->setup->opaque;
  s.icon = icon_->text().toStdString();
  s.managers_unblock = managers_unblock_->isChecked() ? 1 : 0;
  s.deputy = deputy_->text().toUInt();
  s.background_mode = static_cast<std::uint8_t>(std::max(0, background_mode_->currentIndex()));
  s.public_chat = block_public_chat_->isChecked() ? 0 : 1;
  s.background = background_->text().toStdString();
  s.welcome = welcome_->toPlainText().toStdString();
  manager_.SendSetupInfo(s);
  close();
}

}  // namespace kiv::room_lobby
