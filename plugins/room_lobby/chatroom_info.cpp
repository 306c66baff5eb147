#include "chatroom_info.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "chatroom_manager.h"
#include "controls/gbk_limit.h"
#include "controls/plain_label.h"
#include "lobby_view.h"
#include "manager/global_manager.h"
#include "room_price.h"

namespace kiv::room_lobby {

namespace {

constexpr std::uint16_t kDefaultMembers = 10;
constexpr std::uint8_t kDefaultSpeakers = 5;
constexpr double kMsPerDay = 86400000.0;

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }
QString Money() { return Q(MONEYNAME); }

// The number in a digits-only box, at most `limit`.
std::uint32_t Number(const QLineEdit* box, std::uint32_t limit) {
  bool ok = false;
  const qulonglong value = box->text().toULongLong(&ok);
  return ok ? static_cast<std::uint32_t>(std::min<qulonglong>(value, limit)) : 0;
}

QLineEdit* DigitsBox(QWidget* parent, const char* name, int digits) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(QLatin1String(name));
  box->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(digits)), box));
  return box;
}

// A day-count date (days since 30 December 1899) as "YYYY年MM月DD日 hh时mm分".
QString DayCountText(double days) {
  if (!std::isfinite(days) || std::fabs(days) > 3.0e6) return {};
  const QDateTime start(QDate(1899, 12, 30), QTime(0, 0));
  return start.addMSecs(std::llround(days * kMsPerDay)).toString(QStringLiteral("yyyy年MM月dd日 hh时mm分"));
}

}  // namespace

TRoomInfoForm::TRoomInfoForm(TManager& manager) : QWidget(nullptr, Qt::Window), manager_(manager) {
  setObjectName(QStringLiteral("RoomInfoForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  Build();
  lock_timer_.setSingleShot(true);
  lock_timer_.setInterval(kLockMs);
  connect(&lock_timer_, &QTimer::timeout, this, [this] {
    UnLockForm();
    alert_->setText(QStringLiteral("连接服务器超时。"));
  });
  GlobalManager->UpdateFormSkin(this);
}

void TRoomInfoForm::Build() {
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  int row = 0;
  auto add = [&](const QString& caption, QWidget* field, QLabel* label = nullptr) {
    if (!label) label = new QLabel(caption, this);
    label->setText(caption);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row++, 1);
  };
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("NameBox"));
  LimitGbkLength(name_, 40);
  add(QStringLiteral("聊天室名称"), name_);
  category_ = new QComboBox(this);
  category_->setObjectName(QStringLiteral("CategoryCombo"));
  add(QStringLiteral("聊天室类别"), category_);
  subcategory_ = new QComboBox(this);
  subcategory_->setObjectName(QStringLiteral("SubcategoryCombo"));
  add(QStringLiteral("聊天室子类别"), subcategory_);
  max_members_ = DigitsBox(this, "MaxMembersBox", 5);
  add(QStringLiteral("最大人数"), max_members_);
  max_speakers_ = DigitsBox(this, "MaxSpeakersBox", 3);
  add(QStringLiteral("最大麦数"), max_speakers_);
  days_ = DigitsBox(this, "DaysBox", 5);
  days_label_ = new QLabel(this);
  days_label_->setObjectName(QStringLiteral("DaysLabel"));
  add(QStringLiteral("开放天数"), days_, days_label_);
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("PasswordBox"));
  LimitGbkLength(password_, 20);
  password_label_ = new QLabel(this);
  password_label_->setObjectName(QStringLiteral("PasswordLabel"));
  add(QStringLiteral("房间密码"), password_, password_label_);
  parking_ = DigitsBox(this, "ParkingBox", 3);
  parking_->setReadOnly(true);
  add(QStringLiteral("停车位"), parking_);
  description_ = new QPlainTextEdit(this);
  description_->setObjectName(QStringLiteral("DescriptionBox"));
  LimitGbkLength(description_, 100);
  add(QStringLiteral("聊天室描述"), description_);
  layout->addLayout(grid);
  open_ = new QCheckBox(QStringLiteral("开放此聊天室"), this);
  open_->setObjectName(QStringLiteral("OpenCheck"));
  layout->addWidget(open_);
  price_ = PlainLabel(this, "PriceLabel");
  discount_ = PlainLabel(this, "DiscountLabel");
  alert_ = PlainLabel(this, "AlertLabel");
  for (QLabel* label : {price_, discount_, alert_}) layout->addWidget(label);

  auto* buttons = new QHBoxLayout;
  save_ = new QPushButton(QStringLiteral("创建"), this);
  save_->setObjectName(QStringLiteral("SaveButton"));
  refresh_ = new QPushButton(QStringLiteral("更新"), this);
  refresh_->setObjectName(QStringLiteral("RefreshButton"));
  admin_ = new QPushButton(QStringLiteral("房间设置"), this);
  admin_->setObjectName(QStringLiteral("AdminButton"));
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("CloseButton"));
  buttons->addStretch(1);
  for (QPushButton* b : {save_, refresh_, admin_, close}) buttons->addWidget(b);
  layout->addLayout(buttons);

  connect(save_, &QPushButton::clicked, this, [this] { SaveClicked(); });
  connect(refresh_, &QPushButton::clicked, this, [this] {
    if (!room_) return;
    lock_timer_.start();
    alert_->setText(QStringLiteral("正在获取房间信息..."));
    refresh_->setEnabled(false);
    manager_.ViewRoom(room_->RoomID);
  });
  connect(admin_, &QPushButton::clicked, this, [this] {
    if (room_) manager_.AdministerRoom(*room_);
  });
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  connect(days_, &QLineEdit::textEdited, this, [this] { UpdatePrice(); });
}

std::uint64_t TRoomInfoForm::GetRoomPrice() {
  const proto::TServerParameters& p = GlobalManager->ServerParam;
  return RoomPricePerDay(p.u32(proto::params::kRoomPrice), p.u32(proto::params::kRoomAbatePercent),
                         GlobalManager->CheckPermit(GlobalManager->Me->user_type, TPermitType::Abate));
}

void TRoomInfoForm::SetReadOnly(bool read_only) {
  for (QLineEdit* box : {name_, password_, max_speakers_, days_}) box->setReadOnly(read_only);
  description_->setReadOnly(read_only);
  open_->setEnabled(!read_only);
  subcategory_->setEnabled(!read_only);
}

void TRoomInfoForm::NewRoom() {
  mode_ = TMode::kCreate;
  room_.reset();
  setWindowTitle(QStringLiteral("新建聊天室"));
  SetReadOnly(false);
  for (QLineEdit* box : {name_, password_, parking_}) box->clear();
  description_->clear();
  category_->setEnabled(false);
  max_members_->setText(QString::number(kDefaultMembers));
  max_members_->setEnabled(false);
  max_speakers_->setText(QString::number(kDefaultSpeakers));
  days_->setText(QString::number(GlobalManager->ServerParam.u32(proto::params::kMinimumDays)));
  days_label_->setVisible(true);
  days_->setVisible(true);
  password_label_->setText(QStringLiteral("房间密码"));
  open_->setChecked(true);
  save_->setText(QStringLiteral("创建"));
  save_->setVisible(true);
  refresh_->setVisible(false);
  admin_->setVisible(false);
  const std::uint32_t percent = GlobalManager->ServerParam.u32(proto::params::kRoomAbatePercent);
  const bool abate = GlobalManager->CheckPermit(GlobalManager->Me->user_type, TPermitType::Abate);
  discount_->setText(
      QStringLiteral("当前会员创建和续费房间享受%1%优惠").arg(100 - static_cast<std::int64_t>(percent)));
  discount_->setVisible(abate && percent != 100);
  price_->setVisible(true);
  price_->setText(QStringLiteral("创建房间需要支付%1个").arg(GetRoomPrice() * Number(days_, 0xFFFF)) +
                  Money() + QStringLiteral("。"));
  alert_->clear();
  ShowCategories();
}

void TRoomInfoForm::ShowCategories() {
  const std::uint32_t selected = room_ ? room_->RoomType : kCreateCategory;
  category_->clear();
  for (const TRoomCategory* c : manager_.Categories().Children(0)) {
    category_->addItem(Q(c->name), c->id);
    if (c->id == selected) category_->setCurrentIndex(category_->count() - 1);
  }
  ShowType2(selected, room_ ? room_->RoomSubType : 0);
}

void TRoomInfoForm::ShowType2(std::uint32_t parent, std::uint32_t selection) {
  if (parent == 61) {
    parent = 1;
    selection = 5;
  }
  subcategory_->clear();
  for (const TRoomCategory* c : manager_.Categories().Children(parent)) {
    subcategory_->addItem(Q(c->name), c->id);
    if (c->id == selection) subcategory_->setCurrentIndex(subcategory_->count() - 1);
  }
  if (selection == 0 && subcategory_->count() > 0) subcategory_->setCurrentIndex(0);
}

void TRoomInfoForm::FillFields(const TRoomInfo& room) {
  room_ = room;
  name_->setText(Q(room.RoomName.Text()));
  QString description = Q(room.Description.Text());
  description.replace(QStringLiteral("#13#10"), QStringLiteral("\n"));
  description_->setPlainText(description);
  max_members_->setText(QString::number(room.MaxUser));
  max_speakers_->setText(QString::number(room.MaxSpeaker));
  days_->setText(QString::number(room.OpenDays));
  parking_->setText(QString::number(room.ParkingSpaces));
  open_->setChecked(room.OpenFlag == lobby_wire::kRoomOpen);
  password_->clear();
  alert_->clear();
  ShowCategories();
}

void TRoomInfoForm::ViewRoomInfo(const TRoomInfo& room) {
  UnLockForm();
  mode_ = TMode::kView;
  FillFields(room);
  setWindowTitle(QStringLiteral("查看聊天室") + Q(room.RoomName.Text()) +
                 QStringLiteral("[%1]的信息").arg(room.RoomID));
  SetReadOnly(true);
  category_->setEnabled(false);
  max_members_->setEnabled(false);
  password_label_->setText(QStringLiteral("是否需要密码"));
  password_->setText(room.HasPassword != 0 ? QStringLiteral("是") : QStringLiteral("否"));
  save_->setVisible(false);
  admin_->setVisible(false);
  refresh_->setVisible(true);
  refresh_->setEnabled(true);
  discount_->setVisible(false);
  const bool known = room.RoomID != 0;
  days_label_->setVisible(known);
  days_->setVisible(known);
  price_->setVisible(known);
  price_->setText(QStringLiteral("到期时间") + DayCountText(room.RentStart + room.OpenDays));
}

void TRoomInfoForm::ModifyRoom(const TRoomInfo& room) {
  UnLockForm();
  mode_ = TMode::kModify;
  FillFields(room);
  setWindowTitle(QStringLiteral("修改聊天室") + Q(room.RoomName.Text()) +
                 QStringLiteral("[%1]的信息").arg(room.RoomID));
  const bool owner = room.MasterCode == manager_.MyCode();
  SetReadOnly(false);
  name_->setReadOnly(!owner);
  password_->setReadOnly(!owner);
  password_label_->setText(QStringLiteral("更改密码"));
  category_->setEnabled(false);
  subcategory_->setEnabled(APPTYPE != 2);
  max_members_->setEnabled(false);
  max_speakers_->setReadOnly(room.RoomKind > 1);
  days_->setReadOnly(room.RoomKind > 1 || !owner);
  days_label_->setVisible(true);
  days_->setVisible(true);
  save_->setText(QStringLiteral("修改"));
  save_->setVisible(true);
  refresh_->setVisible(false);
  admin_->setVisible(true);
  admin_->setEnabled(true);
  discount_->setVisible(false);
  price_->setVisible(true);
  UpdatePrice();
}

void TRoomInfoForm::UpdatePrice() {
  const std::uint64_t price = GetRoomPrice();
  const std::uint32_t days = Number(days_, 0xFFFF);
  if (mode_ == TMode::kCreate) {
    price_->setText(QStringLiteral("你需要为此支付%1个").arg(price * days) + Money() + QStringLiteral("。"));
  } else if (mode_ == TMode::kModify && room_) {
    if (days < room_->OpenDays) {
      alert_->setText(QStringLiteral("无法减少聊天室开放天数。"));
      return;
    }
    alert_->clear();
    price_->setText(QStringLiteral("你需要为此再支付%1个").arg(price * (days - room_->OpenDays)) + Money() +
                    QStringLiteral("。"));
  }
}

void TRoomInfoForm::SaveClicked() {
  if (mode_ == TMode::kView) return;
  const bool modify = mode_ == TMode::kModify && room_;
  TRoomRequestFields fields;
  fields.modify = modify;
  fields.name = name_->text().trimmed().toStdString();
  fields.days = Number(days_, 0xFFFF);
  fields.current_days = modify ? room_->OpenDays : 0;
  fields.minimum_days = GlobalManager->ServerParam.u32(proto::params::kMinimumDays);
  fields.price_per_day = GetRoomPrice();
  fields.money = GlobalManager->Me->GetMoney();
  fields.category = modify ? room_->RoomType : category_->currentData().toUInt();
  if (const std::optional<TRoomRefusal> refusal = CheckRoomRequest(fields)) {
    if (refusal->message_window) {
      GlobalManager->ShowMessage(Q(refusal->text));
    } else {
      alert_->setText(Q(refusal->text));
      if (fields.name.empty()) name_->setFocus();
    }
    return;
  }
  TRoomChange change;
  change.modify = modify;
  change.room = modify ? room_->RoomID : 0;
  change.room_kind = modify ? room_->RoomKind : 0;
  change.name = fields.name;
  change.category = static_cast<std::uint16_t>(fields.category);
  change.subcategory = subcategory_->count() > 0
                           ? static_cast<std::uint16_t>(subcategory_->currentData().toUInt())
                           : (modify ? room_->RoomSubType : 0);
  change.max_members = static_cast<std::uint16_t>(Number(max_members_, 0xFFFF));
  change.days = static_cast<std::uint16_t>(fields.days);
  change.max_speakers = static_cast<std::uint8_t>(Number(max_speakers_, 0xFF));
  change.password = password_->text().toStdString();
  change.description = description_->toPlainText().toStdString();
  change.open = open_->isChecked();
  LockForm();
  manager_.SendCreateRoomMessage(change);
}

void TRoomInfoForm::LockForm() {
  lock_timer_.start();
  alert_->setText(QStringLiteral("正在连接服务器..."));
  save_->setEnabled(false);
  setEnabled(false);
  may_close_ = false;
}

void TRoomInfoForm::UnLockForm() {
  alert_->clear();
  lock_timer_.stop();
  save_->setEnabled(true);
  refresh_->setEnabled(true);
  setEnabled(true);
  may_close_ = true;
}

void TRoomInfoForm::Refused(const QString& alert) {
  UnLockForm();
  alert_->setText(alert);
}

void TRoomInfoForm::Saved() {
  UnLockForm();
  close();
}

void TRoomInfoForm::closeEvent(QCloseEvent* event) {
  if (!may_close_) {
    event->ignore();
    return;
  }
  lock_timer_.stop();
  QWidget::closeEvent(event);
}

}  // namespace kiv::room_lobby
