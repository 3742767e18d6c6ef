#include "platform/linux/media/pipewire_streams.h"

#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/linux/base/proc_owner.h"

namespace ww::lnx {
namespace {

std::optional<int32_t> parsePid(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view s(text);
  int32_t pid = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
  if (ec != std::errc() || end != s.data() + s.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::optional<uint32_t> parseId(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view s(text);
  uint32_t id = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return id;
}

std::optional<MediaUse> streamUse(const char* mediaClass) {
  if (mediaClass == nullptr) return std::nullopt;
  const std::string_view c(mediaClass);
  if (c == "Stream/Output/Audio") return MediaUse::kPlayback;
  if (c == "Stream/Input/Audio") return MediaUse::kCapture;
  return std::nullopt;
}

timespec toTimespec(Duration d) {
  const auto ns = std::max<int64_t>(d.count(), 1);  // zero would disarm the timer
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

void initPipewireOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    pw_init(nullptr, nullptr);
    // The library's warnings (no real-time thread, an empty configuration)
    // are about what a watcher does not need; PIPEWIRE_DEBUG still asks for more.
    if (std::getenv("PIPEWIRE_DEBUG") == nullptr) pw_log_set_level(SPA_LOG_LEVEL_ERROR);
  });
}

}  // namespace

// Everything here but the snapshot belongs to PipeWire's loop thread (or to
// whoever holds the loop's lock while the thread is stopped).
struct PipewireStreams::Watcher {
  // A bound node or client, with the listener on its events.
  struct Bound {
    Watcher* owner = nullptr;
    uint32_t id = 0;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    // Nodes
    std::optional<MediaUse> use;
    bool running = false;
    std::optional<uint32_t> clientId;
    // Both: the application.process.id the object carries
    std::optional<int32_t> pid;
  };

  PipewireStreamsConfig config;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  spa_source* retryTimer = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  spa_hook coreListener{};
  spa_hook registryListener{};
  std::map<uint32_t, std::unique_ptr<Bound>> nodes;
  std::map<uint32_t, std::unique_ptr<Bound>> clients;
  int syncSeq = 0;
  int syncRound = 0;  // 1, 2 while the first view is gathered; 0 when complete
  bool lost = false;

  mutable std::mutex mutex;
  std::vector<MediaPid> snapshot;
  std::optional<std::string> notice;

  explicit Watcher(const PipewireStreamsConfig& c) : config(c) {}

  static const pw_core_events kCoreEvents;
  static const pw_registry_events kRegistryEvents;
  static const pw_node_events kNodeEvents;
  static const pw_client_events kClientEvents;

  void setNotice(std::optional<std::string> text) {
    std::lock_guard lock(mutex);
    notice = std::move(text);
  }

  void publish() {
    std::vector<MediaPid> now;
    for (const auto& [id, node] : nodes) {
      if (!node->use || !node->running) continue;
      std::optional<int32_t> pid;
      if (node->clientId) {
        const auto c = clients.find(*node->clientId);
        if (c != clients.end()) pid = c->second->pid;
      }
      if (!pid) pid = node->pid;
      if (!pid || !processOwnedBy(config.procRoot, *pid, config.uid)) continue;
      const MediaPid entry{*pid, *node->use};
      if (std::find(now.begin(), now.end(), entry) == now.end()) now.push_back(entry);
    }
    std::lock_guard lock(mutex);
    snapshot = std::move(now);
  }

  void arm(Duration after) {
    timespec value = toTimespec(after);
    timespec interval{0, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), retryTimer, &value, &interval, false);
  }

  bool connect() {
    pw_properties* props = config.remote
                               ? pw_properties_new(PW_KEY_REMOTE_NAME, config.remote->c_str(),
                                                   nullptr)
                               : nullptr;
    core = pw_context_connect(context, props, 0);
    if (core == nullptr) return false;
    lost = false;
    pw_core_add_listener(core, &coreListener, &kCoreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &kRegistryEvents, this);
    syncRound = 1;
    syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
    return true;
  }

  static void drop(std::map<uint32_t, std::unique_ptr<Bound>>& objects) {
    for (auto& [id, object] : objects) {
      spa_hook_remove(&object->listener);
      pw_proxy_destroy(object->proxy);
    }
    objects.clear();
  }

  void disconnect() {
    if (core == nullptr) return;
    drop(nodes);
    drop(clients);
    spa_hook_remove(&registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    registry = nullptr;
    spa_hook_remove(&coreListener);
    pw_core_disconnect(core);
    core = nullptr;
    publish();
  }

  // The retry timer: after a loss, let go of the old connection; without
  // one, try to connect.
  static void onRetry(void* data, uint64_t) {
    auto* self = static_cast<Watcher*>(data);
    if (self->core != nullptr && self->lost) self->disconnect();
    if (self->core != nullptr) return;
    if (!self->connect()) self->arm(self->config.retry);
  }

  static void onCoreDone(void* data, uint32_t id, int seq) {
    auto* self = static_cast<Watcher*>(data);
    if (id != PW_ID_CORE || seq != self->syncSeq || self->syncRound == 0) return;
    // The first round brings the globals (and the binds they asked for);
    // the second the bound objects' first info.
    if (self->syncRound == 1) {
      self->syncRound = 2;
      self->syncSeq = pw_core_sync(self->core, PW_ID_CORE, 0);
      return;
    }
    self->syncRound = 0;
    self->setNotice(std::nullopt);
    self->publish();
    pw_thread_loop_signal(self->loop, false);
  }

  static void onCoreError(void* data, uint32_t id, int, int res, const char*) {
    auto* self = static_cast<Watcher*>(data);
    if (id != PW_ID_CORE || res != -EPIPE || self->lost) return;
    // The daemon went away: nothing it said holds any more.
    self->lost = true;
    self->syncRound = 0;
    self->setNotice(std::string(kPipewireGoneNotice));
    self->arm(Duration(1));
    pw_thread_loop_signal(self->loop, false);
  }

  Bound* bind(std::map<uint32_t, std::unique_ptr<Bound>>& objects, uint32_t id, const char* type,
              uint32_t version) {
    auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, id, type, version, 0));
    if (proxy == nullptr) return nullptr;
    auto object = std::make_unique<Bound>();
    object->owner = this;
    object->id = id;
    object->proxy = proxy;
    Bound* raw = object.get();
    objects[id] = std::move(object);
    return raw;
  }

  static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                       const spa_dict* props) {
    auto* self = static_cast<Watcher*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
      Bound* client = self->bind(self->clients, id, type, PW_VERSION_CLIENT);
      if (client == nullptr) return;
      if (props != nullptr) client->pid = parsePid(spa_dict_lookup(props, PW_KEY_APP_PROCESS_ID));
      pw_client_add_listener(reinterpret_cast<pw_client*>(client->proxy), &client->listener,
                             &kClientEvents, client);
      return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
    // Devices and sinks are not streams; a node whose class is not told yet
    // may still be one.
    const char* mediaClass = props != nullptr ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
    if (mediaClass != nullptr && !streamUse(mediaClass)) return;
    Bound* node = self->bind(self->nodes, id, type, PW_VERSION_NODE);
    if (node == nullptr) return;
    node->use = streamUse(mediaClass);
    if (props != nullptr) node->clientId = parseId(spa_dict_lookup(props, PW_KEY_CLIENT_ID));
    pw_node_add_listener(reinterpret_cast<pw_node*>(node->proxy), &node->listener, &kNodeEvents,
                         node);
  }

  static void onGlobalRemove(void* data, uint32_t id) {
    auto* self = static_cast<Watcher*>(data);
    for (auto* objects : {&self->nodes, &self->clients}) {
      const auto it = objects->find(id);
      if (it == objects->end()) continue;
      spa_hook_remove(&it->second->listener);
      pw_proxy_destroy(it->second->proxy);
      objects->erase(it);
    }
    self->publish();
  }

  static void onNodeInfo(void* data, const pw_node_info* info) {
    auto* node = static_cast<Bound*>(data);
    if ((info->change_mask & PW_NODE_CHANGE_MASK_STATE) != 0) {
      node->running = info->state == PW_NODE_STATE_RUNNING;
    }
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0 && info->props != nullptr) {
      node->use = streamUse(spa_dict_lookup(info->props, PW_KEY_MEDIA_CLASS));
      if (auto client = parseId(spa_dict_lookup(info->props, PW_KEY_CLIENT_ID))) {
        node->clientId = client;
      }
      node->pid = parsePid(spa_dict_lookup(info->props, PW_KEY_APP_PROCESS_ID));
    }
    if (node->owner->syncRound == 0) node->owner->publish();
  }

  static void onClientInfo(void* data, const pw_client_info* info) {
    auto* client = static_cast<Bound*>(data);
    if ((info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) != 0 && info->props != nullptr) {
      client->pid = parsePid(spa_dict_lookup(info->props, PW_KEY_APP_PROCESS_ID));
    }
    if (client->owner->syncRound == 0) client->owner->publish();
  }
};

const pw_core_events PipewireStreams::Watcher::kCoreEvents = {
    .version = PW_VERSION_CORE_EVENTS,
    .info = nullptr,
    .done = &Watcher::onCoreDone,
    .ping = nullptr,
    .error = &Watcher::onCoreError,
    .remove_id = nullptr,
    .bound_id = nullptr,
    .add_mem = nullptr,
    .remove_mem = nullptr,
};
const pw_registry_events PipewireStreams::Watcher::kRegistryEvents = {
    .version = PW_VERSION_REGISTRY_EVENTS,
    .global = &Watcher::onGlobal,
    .global_remove = &Watcher::onGlobalRemove,
};
const pw_node_events PipewireStreams::Watcher::kNodeEvents = {
    .version = PW_VERSION_NODE_EVENTS,
    .info = &Watcher::onNodeInfo,
    .param = nullptr,
};
const pw_client_events PipewireStreams::Watcher::kClientEvents = {
    .version = PW_VERSION_CLIENT_EVENTS,
    .info = &Watcher::onClientInfo,
    .permissions = nullptr,
};

PipewireStreams::PipewireStreams(const PipewireStreamsConfig& config)
    : watcher_(std::make_unique<Watcher>(config)) {
  initPipewireOnce();
  Watcher& w = *watcher_;
  w.loop = pw_thread_loop_new("ww-media", nullptr);
  if (w.loop == nullptr) {
    w.notice = kNoPipewireNotice;
    return;
  }
  // A watcher needs no real-time data thread: no configuration file, only
  // the native protocol.
  w.context = pw_context_new(pw_thread_loop_get_loop(w.loop),
                             pw_properties_new(PW_KEY_CONFIG_NAME, "null", nullptr), 0);
  if (w.context != nullptr &&
      pw_context_load_module(w.context, "libpipewire-module-protocol-native", nullptr,
                             nullptr) == nullptr) {
    pw_context_destroy(w.context);
    w.context = nullptr;
  }
  if (w.context == nullptr) {
    pw_thread_loop_destroy(w.loop);
    w.loop = nullptr;
    w.notice = kNoPipewireNotice;
    return;
  }
  w.retryTimer = pw_loop_add_timer(pw_thread_loop_get_loop(w.loop), &Watcher::onRetry, &w);
  pw_thread_loop_lock(w.loop);
  pw_thread_loop_start(w.loop);
  if (w.connect()) {
    timespec deadline{};
    pw_thread_loop_get_time(w.loop, &deadline, config.firstLook.count());
    while (w.syncRound != 0 && !w.lost) {
      if (pw_thread_loop_timed_wait_full(w.loop, &deadline) != 0) break;
    }
    if (w.syncRound != 0 && !w.lost) w.setNotice(std::nullopt);  // slow, not absent
  } else {
    w.setNotice(std::string(kNoPipewireNotice));
    w.arm(config.retry);
  }
  pw_thread_loop_unlock(w.loop);
}

PipewireStreams::~PipewireStreams() {
  Watcher& w = *watcher_;
  if (w.loop == nullptr) return;
  pw_thread_loop_stop(w.loop);
  w.disconnect();
  pw_loop_destroy_source(pw_thread_loop_get_loop(w.loop), w.retryTimer);
  pw_context_destroy(w.context);
  pw_thread_loop_destroy(w.loop);
}

std::vector<MediaPid> PipewireStreams::active() const {
  std::lock_guard lock(watcher_->mutex);
  return watcher_->snapshot;
}

std::optional<std::string> PipewireStreams::notice() const {
  std::lock_guard lock(watcher_->mutex);
  return watcher_->notice;
}

}  // namespace ww::lnx
