#include "chatroom_main.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include "chatroom_manager.h"
#include "lobby_graphics.h"
#include "manager/global_manager.h"

namespace kiv::room_lobby {

namespace {

constexpr int kClickDelayMs = 200;
constexpr int kRoomIconSize = 32;

QAction* NamedAction(QMenu* menu, const QString& text, const char* name) {
  QAction* action = menu->addAction(text);
  action->setObjectName(QLatin1String(name));
  return action;
}

}  // namespace

TChatMainForm::TChatMainForm(TManager& manager, QWidget* parent)
    : QWidget(parent),
      manager_(manager),
      lobby_button_(new QPushButton(QStringLiteral("聊天室大厅"), this)),
      bar_(new TKivFrameBar(this)),
      menu_(new QMenu(this)) {
  setObjectName(QStringLiteral("RoomPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  lobby_button_->setObjectName(QStringLiteral("LobbyButton"));
  lobby_button_->setIcon(Picture("RoomSearch"));
  connect(lobby_button_, &QPushButton::clicked, this, [this] { manager_.SearchRoom(); });
  layout->addWidget(lobby_button_);
  bar_->setObjectName(QStringLiteral("RoomBar"));
  bar_->viewport()->installEventFilter(this);
  layout->addWidget(bar_);
  // The panel fills the plug-in area, and watches the other pages there.
  if (parent && parent->layout()) parent->layout()->addWidget(this);
  if (parent) {
    parent->installEventFilter(this);
    for (QWidget* page : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (page != this) page->installEventFilter(this);
  }

  click_timer_.setSingleShot(true);
  click_timer_.setInterval(kClickDelayMs);
  connect(&click_timer_, &QTimer::timeout, this, [this] {
    PrepareMenu();
    menu_->popup(QCursor::pos());
  });
  BuildMenu();
}

void TChatMainForm::BuildMenu() {
  menu_->setObjectName(QStringLiteral("RoomPanelMenu"));
  QMenu* m = menu_;
  connect(NamedAction(m, QStringLiteral("创建聊天室"), "CreateRoomAction"), &QAction::triggered, this,
          [this] { manager_.CreateRoom(); });
  connect(NamedAction(m, QStringLiteral("聊天室大厅"), "LobbyAction"), &QAction::triggered, this,
          [this] { manager_.SearchRoom(); });
  enter_ = NamedAction(m, QStringLiteral("进入聊天室"), "EnterRoomAction");
  connect(enter_, &QAction::triggered, this, [this] {
    if (manager_.RoomUnderMouse() != 0) EnterChosen(manager_.RoomUnderMouse());
  });
  view_ = NamedAction(m, QStringLiteral("查看聊天室"), "ViewRoomAction");
  connect(view_, &QAction::triggered, this, [this] {
    if (manager_.RoomUnderMouse() != 0) manager_.ViewRoom(manager_.RoomUnderMouse());
  });
  delete_ = NamedAction(m, QStringLiteral("删除聊天室"), "DeleteRoomAction");
  connect(delete_, &QAction::triggered, this, [this] {
    if (manager_.RoomUnderMouse() != 0) manager_.DeleteRoom(manager_.RoomUnderMouse());
  });
  separator_ = m->addSeparator();
  connect(NamedAction(m, QStringLiteral("更新聊天室列表"), "UpdateListAction"), &QAction::triggered, this,
          [this] { manager_.UpdateRoomList(); });
}

void TChatMainForm::PrepareMenu() {
  const std::uint32_t room = manager_.RoomUnderMouse();
  const std::uint8_t group = room == 0 ? 0 : manager_.Groups().OwnGroupOf(room);
  const bool known = room != 0 && manager_.GetRoomInfo(room) != nullptr;
  enter_->setVisible(known);
  view_->setVisible(known);
  separator_->setVisible(known);
  // Only a favourite can be taken out of its group.
  delete_->setVisible(group == lobby_wire::kGroupFavourite);
}

void TChatMainForm::EnterChosen(std::uint32_t room) {
  const TRoomInfo* known = manager_.GetRoomInfo(room);
  if (!known) return;
  manager_.ChooseRoom(*known);
  manager_.EnterRoom(room);
}

void TChatMainForm::RoomClicked(std::uint32_t room) {
  if (swallow_click_) {
    swallow_click_ = false;
    return;
  }
  manager_.SetRoomUnderMouse(room);
  click_timer_.start();
}

void TChatMainForm::RoomDoubleClicked(std::uint32_t room) {
  click_timer_.stop();
  swallow_click_ = true;
  manager_.SetRoomUnderMouse(room);
  EnterChosen(room);
}

void TChatMainForm::BringToFront() {
  if (QWidget* area = parentWidget()) {
    for (QWidget* page : area->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (page != this) page->hide();
  }
  show();
  raise();
}

bool TChatMainForm::IsOtherPage(const QObject* watched) const {
  return watched != this && parentWidget() && watched->parent() == parentWidget() && watched->isWidgetType();
}

bool TChatMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::ChildAdded) {
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (child != this && child->isWidgetType()) child->installEventFilter(this);
    return false;
  }
  if (watched == parentWidget()) return false;
  if (IsOtherPage(watched)) {
    if (event->type() == QEvent::Show) hide();
    return false;
  }
  if (event->type() == QEvent::MouseButtonPress) {
    // A press on a room marks it; a press on empty space clears the mark.
    auto* row = qobject_cast<TKivButton*>(watched);
    manager_.SetRoomUnderMouse(row && row->Tag > 0 ? static_cast<std::uint32_t>(row->Tag) : 0);
  } else if (event->type() == QEvent::ContextMenu) {
    click_timer_.stop();
    PrepareMenu();
    menu_->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TChatMainForm::mousePressEvent(QMouseEvent* event) {
  manager_.SetRoomUnderMouse(0);
  QWidget::mousePressEvent(event);
}

void TChatMainForm::contextMenuEvent(QContextMenuEvent* event) {
  PrepareMenu();
  menu_->popup(event->globalPos());
}

void TChatMainForm::Draw() {
  const QPixmap open = Picture("FriendGroupButton1"), closed = Picture("FriendGroupButton2");
  const QPixmap room_picture = Picture("ChatRoom32");
  const int scroll = bar_->verticalScrollBar()->value();
  bar_->setUpdatesEnabled(false);
  bar_->ClearItem();
  for (const TRoomGroup& g : manager_.Groups().All()) {
    const QString caption = QString::fromStdString(g.name.str()) + QStringLiteral("[%1]").arg(g.rooms.size());
    TKivFrameBarItem* section = bar_->AddItem(caption, closed, g.id);
    section->setObjectName(QStringLiteral("RoomGroup"));
    section->SetExpandedGlyph(open);
    section->SetClosedGlyph(closed);
    section->installEventFilter(this);
    if (g.rooms.empty()) {
      TKivButton* placeholder = section->AddButton(QStringLiteral("请添加聊天室"), nullptr, 0, 0);
      placeholder->setObjectName(QStringLiteral("RoomPlaceholder"));
      placeholder->installEventFilter(this);
    }
    for (const TRoomInfo& room : g.rooms) {
      const std::uint32_t id = room.RoomID;
      const QString text = QStringLiteral("[%1]").arg(id) + QString::fromStdString(room.RoomName.Text());
      TKivButton* row = section->AddButton(text, room_picture.isNull() ? nullptr : &room_picture, 0,
                                           static_cast<std::int32_t>(id));
      row->setObjectName(QStringLiteral("RoomButton"));
      row->setIconSize(QSize(kRoomIconSize, kRoomIconSize));
      row->setToolTip(PlainToolTip(text));
      // A press on a room stays with its button: the button takes only the left one, and a right press
      // passed on to the section and the panel behind it would clear the room under the mouse before
      // the panel menu asks for it.
      row->setAttribute(Qt::WA_NoMousePropagation);
      row->installEventFilter(this);
      connect(row, &QToolButton::clicked, this, [this, id] { RoomClicked(id); });
      row->OnDoubleClick = [this, id](TKivButton*) { RoomDoubleClicked(id); };
    }
    section->SetExpanded(g.id == lobby_wire::kGroupCreated);
  }
  bar_->setUpdatesEnabled(true);
  bar_->verticalScrollBar()->setValue(scroll);
}

}  // namespace kiv::room_lobby
