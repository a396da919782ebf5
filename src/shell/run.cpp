#include "shell/run.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "util/folders.hpp"
#include "config/store.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_store.hpp"
#include "shell/command_backend.hpp"
#include "shell/command_router.hpp"
#include "shell/event_listeners.hpp"
#include "shell/first_look.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/automation.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_dialogs.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/navigation_guard.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/system_scheme.hpp"
#include "shell/page_fonts.hpp"
#include "shell/startup_environment.hpp"
#include "shell/startup_thread.hpp"
#include "shell/test_hooks.hpp"

namespace vantrel::shell {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Carries the core's events (from any thread) to the page's listeners on the main thread.
class EventRelay : public std::enable_shared_from_this<EventRelay> {
 public:
  void attach(gtk::PageBridge* bridge) { bridge_ = bridge; }  // main thread

  void post(const std::string& event, const std::string& payload) {
    gtk::post_to_main_thread([self = shared_from_this(), event, payload] {
      if (self->bridge_) self->bridge_->deliver_event(event, payload);
    });
  }

 private:
  gtk::PageBridge* bridge_ = nullptr;
};

// The stored theme is a small file read, known before the page exists; the desktop's scheme
// is GTK's setting.
gtk::FirstLook first_look() {
  const std::string theme = config::get_theme_without_secrets();
  return {std::string(first_background(theme, gtk::system_prefers_dark())),
          theme_attribute_script(theme)};
}

AppContext build_context() {
  std::optional<AppContext> context;
  Status started = fail("");
  try {
    started = run_on_startup_thread([&] { context.emplace(generate_app_context(embedded_assets())); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the application context failed during its creation: %s\n", e.what());
    std::exit(101);
  }
  if (!started) fatal(started.error());
  return std::move(*context);
}

}  // namespace

void run(const std::function<Status()>& setup_step) {
  // First, while the process has a single thread. The page's font configuration is worked
  // out while GTK starts; its file is named for the page's processes now.
  PageFontsWriter page_fonts(embedded_assets(), runtime_dir());
  set_start_only_environment(start_only_variables(page_fonts.file()));
  page_fonts.start();
  if (!gtk_init_check(nullptr, nullptr)) {
    fatal("error while running the application: cannot open the display");
  }

  // Starting the page's processes takes longest, so the page's load begins as early as it
  // can: everything the page reaches in this process is made first, the rest is done while
  // those processes start. Nothing the page sends is handled before the main loop runs.
  // The builder, in its order: the platform plug-ins (native dialogs, and links handed to
  // the system), the application state held by the command core, the setup step and the
  // command handler. The dialogs and the handler are bound to the window once it exists.
  const TestHooks hooks = read_test_hooks();
  auto events = std::make_shared<EventRelay>();
  std::unique_ptr<CommandBackend> core = make_core_backend(
      [events](const std::string& event, const std::string& payload) { events->post(event, payload); });

  const AppContext context = build_context();

  g_set_prgname("vantrel");
  g_set_application_name(context.identity.product_name.c_str());

  // The page's processes start from here on, with the font configuration worked out (or, where
  // that failed, the one that only reads the user's usual configuration).
  page_fonts.finish();

  const AssetStore assets(context.assets);
  gtk::GObjectPtr<WebKitWebContext> web_context(webkit_web_context_new_ephemeral());
  gtk::register_asset_scheme(web_context.get(), assets);

  const gtk::MainWindow main =
      gtk::create_main_window(context, web_context.get(), hooks.automation, first_look());
  if (hooks.automation) gtk::allow_automation(web_context.get(), main.view, context.identity);
  gtk::guard_navigation(main.view);

  EventListeners listeners;
  auto dialogs = with_test_answers(hooks, gtk::make_gtk_dialogs(main.window, context.identity.product_name));
  CommandRouter router(context, *core, *dialogs, listeners);
  auto bridge = std::make_unique<gtk::PageBridge>(main.view, context.window.label, router, listeners);
  events->attach(bridge.get());

  webkit_web_view_load_uri(main.view, gtk::page_address(context.window).c_str());

  // One window per user: a second start presents the running window and ends here, before
  // its own window shows or its setup step runs.
  gtk::SingleInstance instance(kAppIdentifier);
  if (!instance.handed_over()) {
    instance.present_on_hand_over(main.window);
    gtk::show_main_window(main);
    if (auto ok = setup_step(); !ok) fatal("error while running the setup step: " + ok.error());
    gtk_main();
  }

  events->attach(nullptr);
  core.reset();
}

}  // namespace vantrel::shell
