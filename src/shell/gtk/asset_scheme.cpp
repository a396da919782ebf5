#include "shell/gtk/asset_scheme.hpp"

#include <cstring>
#include <string>
#include <string_view>

#include "shell/gtk/gobject_ptr.hpp"
#include "util/log.hpp"

namespace vantrel::shell::gtk {
namespace {

void answer(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
            const std::string& content_type) {
  const gsize size = body.size();
  // g_bytes_new copies the body, so the stream stays valid after body is gone. The stream keeps
  // its own reference to the bytes, which is why ours is dropped at once.
  GBytes* bytes = g_bytes_new(body.data(), size);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // fetch() reads the type from the headers, the loader from the response itself.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& store = *static_cast<const AssetStore*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_address(uri)) {
    answer(request, 404, "Not Found", "Not found", "text/plain; charset=utf-8");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = store.serve(path ? path : "/");
  // The result has two layers: an empty one means there is no such file (404), an error inside it
  // means the lookup failed (500).
  if (!served) {
    answer(request, 404, "Not Found", "Not found", "text/plain; charset=utf-8");
    return;
  }
  if (!*served) {
    log::app().error("{}", served->error());
    answer(request, 500, "Internal Server Error", served->error(), "text/plain; charset=utf-8");
    return;
  }
  answer(request, 200, "OK", std::move((*served)->bytes), (*served)->content_type);
}

}  // namespace

bool is_app_address(const char* uri) {
  return uri && std::string_view(uri).starts_with(kAppOrigin);
}

void register_asset_scheme(WebKitWebContext* context, const AssetStore& store) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve,
                                         const_cast<AssetStore*>(&store), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace vantrel::shell::gtk
