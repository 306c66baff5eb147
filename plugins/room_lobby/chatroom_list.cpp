#include "chatroom_list.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QTabBar>
#include <QUrl>
#include <QVBoxLayout>
#include <cstring>

#include "chatroom_manager.h"
#include "lobby_graphics.h"
#include "manager/global_manager.h"
#include "plugin/plugin_manager.h"
#include "protocol/local/room.h"

namespace kiv::room_lobby {

namespace lw = lobby_wire;

namespace {

constexpr int kCategoryRefreshMs = 600000;
constexpr int kSearchBoxLength = 9;
constexpr int kPhotoSize = 60;
constexpr int kTileWidth = 260, kTileHeight = 85, kTilePicture = 60;
constexpr int kFullScreenWidth = 1024;
constexpr int kGameParameterLength = 20;
// The local messages a game plug-in gets after it started: its parameter and number, then its tab.
constexpr std::uint32_t kGameParameter = 1, kGameTab = 2;

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

QPushButton* NamedButton(const QString& text, const char* name, const char* picture, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  const QPixmap icon = Picture(picture);
  if (!icon.isNull()) button->setIcon(icon);
  return button;
}

QAction* NamedAction(QMenu* menu, const QString& text, const char* name) {
  QAction* action = menu->addAction(text);
  action->setObjectName(QLatin1String(name));
  return action;
}

// The four lines of a room in the list: number and owner, name, kind and members, description.
QString RoomText(const TRoomInfo& room) {
  const QString kind = room.RoomKind >= 1 && room.RoomKind <= RoomTypeName.size()
                           ? QString::fromUtf8(RoomTypeName[room.RoomKind - 1].data(),
                                               static_cast<qsizetype>(RoomTypeName[room.RoomKind - 1].size()))
                           : QString();
  return QStringLiteral("%1 室主:%2\n").arg(room.RoomID).arg(room.MasterCode) + Q(room.RoomName.Text()) +
         QStringLiteral("\n%1  [%2/%3]\n").arg(kind).arg(room.CurrentUser).arg(room.MaxUser) +
         Q(room.Description.Text());
}

// The picture over a room: locked, closed or none.
const char* RoomOverlay(const TRoomInfo& room) {
  if (room.HasPassword != 0) return "RoomLock";
  return room.OpenFlag == lw::kRoomOpen ? nullptr : "RoomClose";
}

// The room's picture, with the lock or closed mark over its lower right part. Every tile's picture
// has the same size, so the texts beside them line up.
QPixmap TilePicture(const char* overlay) {
  const QRect mark_place(32, 27, 23, 28);
  const QPixmap picture = Picture("ChatRoom60");
  const QPixmap mark = overlay ? Picture(overlay) : QPixmap();
  if (picture.isNull() || mark.isNull()) return picture.isNull() ? mark : picture;
  QPixmap tile(kTilePicture, kTilePicture);
  tile.fill(Qt::transparent);
  QPainter painter(&tile);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(tile.rect(), picture);
  painter.drawPixmap(mark_place, mark);
  return tile;
}

}  // namespace

TRoomListForm::TRoomListForm(TManager& manager) : QWidget(nullptr, Qt::Window), manager_(manager) {
  setObjectName(QStringLiteral("RoomListForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("聊天室大厅"));
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  left->addWidget(BuildHeader());
  left->addWidget(BuildSearch());
  category_box_ = new QGroupBox(QStringLiteral("聊天室分类 0人"), this);
  category_box_->setObjectName(QStringLiteral("CategoryBox"));
  auto* box_layout = new QVBoxLayout(category_box_);
  category_bar_ = new TKivFrameBar(category_box_);
  category_bar_->setObjectName(QStringLiteral("CategoryBar"));
  box_layout->addWidget(category_bar_);
  QPushButton* refresh =
      NamedButton(QStringLiteral("刷新"), "CategoryRefreshButton", "RefreshRoom", category_box_);
  connect(refresh, &QPushButton::clicked, this, [this] { manager_.SendGetRoomType(); });
  box_layout->addWidget(refresh);
  left->addWidget(category_box_, 1);
  auto* left_column = new QWidget(this);
  left_column->setObjectName(QStringLiteral("LeftColumn"));
  left_column->setLayout(left);
  left_column->setFixedWidth(230);
  layout->addWidget(left_column);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("LobbyTabs"));
  tabs_->setTabsClosable(true);
  list_page_ = BuildListPage();
  tabs_->addTab(list_page_, Picture("ChatRoomLobby"), QStringLiteral("聊天大厅"));
  for (auto side : {QTabBar::LeftSide, QTabBar::RightSide}) tabs_->tabBar()->setTabButton(0, side, nullptr);
  room_tab_ = new QWidget(tabs_);
  room_tab_->setObjectName(QStringLiteral("RoomTab"));
  room_tab_->setLayout(new QVBoxLayout);
  room_tab_->layout()->setContentsMargins(0, 0, 0, 0);
  tabs_->addTab(room_tab_, Picture("ChatRoom32"), QStringLiteral("聊天室"));
  tabs_->setTabVisible(tabs_->indexOf(room_tab_), false);
  GlobalManager->RoomTabPage = room_tab_;
  connect(tabs_, &QTabWidget::tabCloseRequested, this, [this](int index) { CloseTab(index); });
  layout->addWidget(tabs_, 1);

  category_timer_.setInterval(kCategoryRefreshMs);
  connect(&category_timer_, &QTimer::timeout, this, [this] { manager_.SendGetRoomType(); });
  category_timer_.start();
  GlobalManager->UpdateFormSkin(this);
  resize(900, 600);
  if (const QScreen* screen = QGuiApplication::primaryScreen();
      screen && screen->geometry().width() == kFullScreenWidth)
    setWindowState(Qt::WindowMaximized);
}

TRoomListForm::~TRoomListForm() {
  // The game plug-ins and the room plug-in keep windows in this window's tabs: they stop first.
  if (!PluginManager) return;
  for (int i = 0; i < tabs_->count(); ++i) {
    const QString plugin = tabs_->widget(i)->property("plugin").toString();
    if (!plugin.isEmpty()) PluginManager->StopPlugin(plugin.toStdString());
  }
  if (PluginManager->GetPluginWorking(room_messages::kPlugin))
    PluginManager->StopPlugin(room_messages::kPlugin);
}

QWidget* TRoomListForm::BuildHeader() {
  auto* header = new QWidget(this);
  auto* layout = new QHBoxLayout(header);
  photo_label_ = new QLabel(header);
  photo_label_->setObjectName(QStringLiteral("PhotoLabel"));
  photo_label_->setFixedSize(kPhotoSize, kPhotoSize);
  photo_label_->setAlignment(Qt::AlignCenter);
  layout->addWidget(photo_label_);
  auto* lines = new QVBoxLayout;
  for (auto [label, name] : {std::pair{&name_label_, "NameLabel"}, std::pair{&state_label_, "StateLabel"},
                             std::pair{&money_label_, "MoneyLabel"}}) {
    *label = new QLabel(header);
    (*label)->setObjectName(QLatin1String(name));
    (*label)->setTextFormat(Qt::PlainText);
    lines->addWidget(*label);
  }
  layout->addLayout(lines, 1);
  return header;
}

QWidget* TRoomListForm::BuildSearch() {
  auto* box = new QWidget(this);
  // The search kind on a row of its own: beside the box and the button its texts were cut short and
  // the box too narrow for a room number.
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(0, 0, 0, 0);
  search_kind_ = new QComboBox(box);
  search_kind_->setObjectName(QStringLiteral("SearchKind"));
  search_kind_->addItem(QStringLiteral("按聊天室号码搜索"), lw::kSearchNumber);
  search_kind_->addItem(QStringLiteral("按聊天室名称搜索"), lw::kSearchName);
  search_kind_->addItem(QStringLiteral("按聊室主号码搜索"), lw::kSearchOwner);
  rows->addWidget(search_kind_);
  auto* layout = new QHBoxLayout;
  rows->addLayout(layout);
  search_box_ = new QLineEdit(box);
  search_box_->setObjectName(QStringLiteral("SearchBox"));
  search_box_->setMaxLength(kSearchBoxLength);
  connect(search_box_, &QLineEdit::returnPressed, this, [this] { Search(); });
  layout->addWidget(search_box_, 1);
  QPushButton* go = NamedButton(QString(), "SearchButton", "SearchRoom", box);
  go->setToolTip(QStringLiteral("搜索聊天室"));
  if (go->icon().isNull()) go->setText(QStringLiteral("搜索"));
  connect(go, &QPushButton::clicked, this, [this] { Search(); });
  layout->addWidget(go);
  return box;
}

QWidget* TRoomListForm::BuildListPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("ListPage"));
  auto* layout = new QVBoxLayout(page);
  auto* buttons = new QHBoxLayout;
  QPushButton* create = NamedButton(QStringLiteral("新建聊天室"), "CreateButton", "ChatRoom32", page);
  QPushButton* enter = NamedButton(QStringLiteral("进入聊天室"), "EnterButton", "enterRoom", page);
  QPushButton* collect = NamedButton(QStringLiteral("收藏聊天室"), "CollectButton", "CollectionRoom", page);
  QPushButton* refresh = NamedButton(QStringLiteral("刷新聊天室"), "RefreshButton", "RefreshRoom", page);
  connect(create, &QPushButton::clicked, this, [this] { manager_.CreateRoom(); });
  connect(enter, &QPushButton::clicked, this, [this] { EnterSelected(); });
  connect(collect, &QPushButton::clicked, this, [this] {
    if (const TRoomInfo* room = SelectedRoom()) manager_.CollectRoom(*room);
  });
  connect(refresh, &QPushButton::clicked, this, [this] { manager_.ShowPage(manager_.Search().page); });
  for (QPushButton* b : {create, enter, collect, refresh}) buttons->addWidget(b);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  room_list_ = new QListWidget(page);
  room_list_->setObjectName(QStringLiteral("RoomList"));
  // Tiles of 260 × 85 in rows: the room's picture at the left, its four lines of text beside it.
  room_list_->setViewMode(QListView::ListMode);
  room_list_->setFlow(QListView::LeftToRight);
  room_list_->setWrapping(true);
  room_list_->setResizeMode(QListView::Adjust);
  room_list_->setGridSize(QSize(kTileWidth, kTileHeight));
  room_list_->setIconSize(QSize(kTilePicture, kTilePicture));
  room_list_->setMovement(QListView::Static);
  room_list_->setWordWrap(true);
  room_list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(room_list_, &QListWidget::itemDoubleClicked, this, [this] { EnterSelected(); });
  BuildRoomMenu();
  connect(room_list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const bool selected = SelectedRoom() != nullptr;
    for (QAction* action : room_menu_->actions())
      if (action->objectName() != QLatin1String("ViewRoomInfoAction")) action->setEnabled(selected);
    room_menu_->popup(room_list_->viewport()->mapToGlobal(at));
  });
  layout->addWidget(room_list_, 1);

  auto* paging = new QHBoxLayout;
  first_page_ = NamedButton(QStringLiteral("首页"), "FirstPageButton", "top", page);
  previous_page_ = NamedButton(QStringLiteral("上一页"), "PreviousPageButton", "forward", page);
  next_page_ = NamedButton(QStringLiteral("下一页"), "NextPageButton", "next", page);
  last_page_ = NamedButton(QStringLiteral("尾页"), "LastPageButton", "end", page);
  connect(first_page_, &QPushButton::clicked, this, [this] { manager_.ShowPage(1); });
  connect(previous_page_, &QPushButton::clicked, this,
          [this] { manager_.ShowPage(manager_.Search().page - 1u); });
  connect(next_page_, &QPushButton::clicked, this,
          [this] { manager_.ShowPage(manager_.Search().page + 1u); });
  connect(last_page_, &QPushButton::clicked, this, [this] { manager_.ShowPage(manager_.Search().pages); });
  page_label_ = new QLabel(page);
  page_label_->setObjectName(QStringLiteral("PageLabel"));
  count_label_ = new QLabel(page);
  count_label_->setObjectName(QStringLiteral("CountLabel"));
  paging->addWidget(count_label_);
  paging->addStretch(1);
  for (QWidget* w :
       std::initializer_list<QWidget*>{first_page_, previous_page_, page_label_, next_page_, last_page_})
    paging->addWidget(w);
  for (QPushButton* b : {first_page_, previous_page_, next_page_, last_page_}) b->setVisible(false);
  layout->addLayout(paging);
  return page;
}

void TRoomListForm::BuildRoomMenu() {
  room_menu_ = new QMenu(room_list_);
  room_menu_->setObjectName(QStringLiteral("RoomListMenu"));
  QMenu* m = room_menu_;
  connect(NamedAction(m, QStringLiteral("进入聊天室"), "EnterRoomAction"), &QAction::triggered, this,
          [this] { EnterSelected(); });
  connect(NamedAction(m, QStringLiteral("收藏聊天室"), "CollectRoomAction"), &QAction::triggered, this,
          [this] {
            if (const TRoomInfo* room = SelectedRoom()) manager_.CollectRoom(*room);
          });
  connect(NamedAction(m, QStringLiteral("查看聊天室信息"), "ViewRoomInfoAction"), &QAction::triggered, this,
          [this] {
            if (const TRoomInfo* room = SelectedRoom()) manager_.ViewRoom(room->RoomID);
          });
  connect(NamedAction(m, QStringLiteral("加室主为好友"), "AddOwnerAction"), &QAction::triggered, this,
          [this] {
            if (const TRoomInfo* room = SelectedRoom()) manager_.AddUserFriend(room->MasterCode);
          });
  connect(NamedAction(m, QStringLiteral("查看室主详细资料"), "ViewOwnerAction"), &QAction::triggered, this,
          [this] {
            if (const TRoomInfo* room = SelectedRoom()) manager_.ViewUserInfo(room->MasterCode);
          });
  connect(NamedAction(m, QStringLiteral("新建聊天室"), "CreateRoomAction"), &QAction::triggered, this,
          [this] {
            if (SelectedRoom()) manager_.CreateRoom();
          });
  connect(NamedAction(m, QStringLiteral("刷新"), "RefreshAction"), &QAction::triggered, this, [this] {
    if (SelectedRoom()) manager_.ShowPage(manager_.Search().page);
  });
}

const TRoomInfo* TRoomListForm::SelectedRoom() const {
  const QListWidgetItem* item = room_list_->currentItem();
  if (!item || !item->isSelected()) return nullptr;
  const int index = item->data(Qt::UserRole).toInt();
  const std::vector<TRoomInfo>& rooms = manager_.Search().rooms;
  return index >= 0 && static_cast<std::size_t>(index) < rooms.size()
             ? &rooms[static_cast<std::size_t>(index)]
             : nullptr;
}

void TRoomListForm::EnterSelected() {
  const TRoomInfo* room = SelectedRoom();
  if (!room) return;
  const TRoomInfo chosen = *room;
  manager_.ChooseRoom(chosen);
  manager_.EnterRoom(chosen.RoomID);
}

void TRoomListForm::Search() {
  const QString text = search_box_->text().trimmed();
  if (text.isEmpty()) return;
  tabs_->setCurrentWidget(list_page_);
  manager_.FindRooms(static_cast<std::uint8_t>(search_kind_->currentData().toUInt()), text);
}

void TRoomListForm::ShowSearch() {
  const TLobbySearch& search = manager_.Search();
  tabs_->setCurrentWidget(list_page_);
  category_box_->setTitle(QStringLiteral("聊天室分类 %1人").arg(manager_.People()));
  room_list_->setUpdatesEnabled(false);
  room_list_->clear();
  for (std::size_t i = 0; i < search.rooms.size(); ++i) {
    const TRoomInfo& room = search.rooms[i];
    const QString text = RoomText(room);
    auto* item = new QListWidgetItem(text, room_list_);
    item->setData(Qt::UserRole, static_cast<int>(i));
    item->setToolTip(PlainToolTip(text));
    if (room.Highlight != 0) item->setForeground(QColor(0xC4, 0, 0));
    const char* overlay = RoomOverlay(room);
    const QPixmap picture = TilePicture(overlay);
    if (!picture.isNull()) item->setIcon(picture);
    item->setData(Qt::AccessibleDescriptionRole, overlay ? QLatin1String(overlay) : QString());
  }
  room_list_->setUpdatesEnabled(true);
  const int shown = static_cast<int>(search.rooms.size());
  const int total = search.matches != 0 ? search.matches : shown;
  count_label_->setText(QStringLiteral("显示 %1个 共%2 个房间").arg(shown).arg(total));
  const bool paged = search.pages != 0;
  page_label_->setText(paged ? QStringLiteral("第 %1页  共%2 页").arg(search.page).arg(search.pages)
                             : QString());
  last_page_->setVisible(search.page < search.pages);
  next_page_->setVisible(search.page < search.pages);
  first_page_->setVisible(search.page > 1);
  previous_page_->setVisible(search.page > 1);
}

void TRoomListForm::ShowCategories() {
  category_box_->setTitle(QStringLiteral("聊天室分类 %1人").arg(manager_.People()));
  const std::vector<TRoomCategory>& all = manager_.Categories().All();
  category_bar_->setUpdatesEnabled(false);
  for (const TRoomCategory& c : all) {
    if (c.parent != 0) continue;
    const QString caption = Q(CategoryCaption(c));
    if (TKivFrameBarItem* section = category_bar_->GetItem(c.id)) {
      section->SetCaptionText(caption);
      continue;
    }
    const char* glyph = c.kind == kCategoryRooms ? "RoomType1" : c.kind == kCategoryHot ? "hot" : "GameType";
    TKivFrameBarItem* section = category_bar_->AddItem(caption, Picture(glyph), c.id);
    section->setObjectName(QStringLiteral("CategorySection"));
    section->SetExpanded(true);
  }
  for (const TRoomCategory& c : all) {
    if (c.parent == 0) continue;
    TKivFrameBarItem* section = category_bar_->GetItem(c.parent);
    if (!section) continue;
    const QString caption = Q(CategoryCaption(c));
    if (TKivButton* button = section->GetItem(c.id)) {
      button->setText(caption);
      button->setToolTip(PlainToolTip(caption));
      continue;
    }
    const bool rooms = c.kind == kCategoryRooms || c.kind == kCategoryHot;
    const QPixmap picture = Picture(rooms ? "RoomType2" : "GameType");
    TKivButton* button = section->AddButton(caption, picture.isNull() ? nullptr : &picture, 0, c.id);
    button->setObjectName(QStringLiteral("CategoryButton"));
    button->setToolTip(PlainToolTip(caption));
    const std::uint32_t id = c.id;
    connect(button, &QToolButton::clicked, this, [this, id] { manager_.SelectCategory(id); });
  }
  category_bar_->setUpdatesEnabled(true);
  category_bar_->Relayout();
}

void TRoomListForm::ShowMyInfo() {
  const TMe* me = GlobalManager->Me.get();
  if (!me || me->UserCode() == 0) return;
  name_label_->setText(Q(me->nickname.str()) + QStringLiteral(" [%1]").arg(me->UserCode()));
  const QString state = me->state == kStateInvisible ? QStringLiteral("隐身")
                        : me->state == kStateOnline  ? QStringLiteral("在线")
                                                     : QStringLiteral("离线");
  std::string type;
  me->GetUserType(type);
  state_label_->setText(state + QStringLiteral(" [") + Q(type) + QStringLiteral("]"));
  QImage photo;
  if (GlobalManager->SetupInfo.UseCustomPhoto != 0)
    photo = GlobalManager->GetPhoto(me->UserCode(), kPhotoSize, false, kPhotoSize);
  if (!photo.isNull()) {
    if (photo.width() > kPhotoSize || photo.height() > kPhotoSize)
      photo = photo.scaled(kPhotoSize, kPhotoSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  } else if (me->face < GlobalManager->FaceList32.size()) {
    photo = GlobalManager->FaceList32[me->face];
  }
  photo_label_->setPixmap(QPixmap::fromImage(photo));
  money_label_->setText(Q(MONEYNAME) + QStringLiteral(":%1").arg(me->GetMoney()));
}

void TRoomListForm::SetCaption(const QString& caption, bool room_tab) {
  setWindowTitle(caption);
  tabs_->setTabVisible(tabs_->indexOf(room_tab_), room_tab);
  // The room's own window needs the room: the search and categories give way while it shows.
  findChild<QWidget*>(QStringLiteral("LeftColumn"))->setVisible(!room_tab);
  if (room_tab) tabs_->setCurrentWidget(room_tab_);
}

void TRoomListForm::ShowURL(const TRoomCategory& category) {
  QString address = Q(category.parameter);
  address.replace(QStringLiteral("$UserCode"), QString::number(manager_.MyCode()));
  // The page opens outside this program: the password digest stays here.
  address.remove(QStringLiteral("$PassWD"));
  const QUrl url(address, QUrl::StrictMode);
  if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
    QDesktopServices::openUrl(url);
}

QWidget* TRoomListForm::NamedTab(const QString& caption) {
  QWidget* page = nullptr;
  for (int i = 0; i < tabs_->count() && !page; ++i)
    if (tabs_->tabText(i) == caption && tabs_->widget(i) != list_page_ && tabs_->widget(i) != room_tab_)
      page = tabs_->widget(i);
  if (!page) {
    page = new QWidget(tabs_);
    page->setObjectName(QStringLiteral("GameTab"));
    page->setLayout(new QVBoxLayout);
    tabs_->addTab(page, Picture("Game"), caption);
  }
  tabs_->setTabVisible(tabs_->indexOf(page), true);
  tabs_->setCurrentWidget(page);
  return page;
}

void TRoomListForm::ShowGame(const TRoomCategory& category) {
  // "plug-in name:parameter:game number:version"
  const QStringList fields = Q(category.parameter).split(QLatin1Char(':'));
  QPointer<QWidget> page = NamedTab(Q(category.name));
  const std::string plugin = fields.value(0).toStdString();
  const QString parameter = fields.value(1).left(kGameParameterLength);
  if (plugin.empty() || parameter.isEmpty() || !IsGamePluginName(plugin)) return;
  page->setProperty("plugin", QString::fromStdString(plugin));
  QPointer<TRoomListForm> alive(this);
  auto ask = [](const char* question) {
    return GlobalManager->ShowMessage(QString::fromUtf8(question), kMessageQuestion) == 1;
  };
  if (!PluginManager->GetPlug(plugin)) {
    if (!ask("系统检测到此游戏没有安装，是否进行自动下载安装？") || !alive || !manager_.UpdateGame(plugin))
      return;
  }
  if (!alive || !page) return;
  if (!PluginManager->CheckPluginVersion(plugin, fields.value(3).toInt())) {
    if (!ask("系统检测到此游戏有最新版本，是否进行自动下载安装？") || !alive || !manager_.UpdateGame(plugin))
      return;
  }
  if (!alive || !page) return;
  if (PluginManager->GetPluginWorking(plugin)) PluginManager->StopPlugin(plugin);
  PluginManager->StartPlugin(plugin);
  RecordWriter record(StringFieldSize(kGameParameterLength) + 2);
  record.text(0, kGameParameterLength, parameter.toStdString());
  record.u16(StringFieldSize(kGameParameterLength), static_cast<std::uint16_t>(fields.value(2).toUInt()));
  Bytes bytes(record.view().begin(), record.view().end());
  PluginManager->DealMessage(plugin, kGameParameter, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  if (!alive || !page) return;
  PluginManager->DealMessage(plugin, kGameTab, page.data(), 0);
  tabs_->setCurrentWidget(page);
}

void TRoomListForm::CloseTab(int index) {
  QWidget* page = tabs_->widget(index);
  if (!page || page == list_page_) return;
  if (page == room_tab_) {
    PluginManager->StopPlugin(room_messages::kPlugin);
    tabs_->setCurrentWidget(list_page_);
    return;
  }
  const QString plugin = page->property("plugin").toString();
  if (!plugin.isEmpty()) PluginManager->StopPlugin(plugin.toStdString());
  tabs_->removeTab(tabs_->indexOf(page));
  page->deleteLater();
}

}  // namespace kiv::room_lobby
