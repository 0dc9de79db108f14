#include "app/shell/web_context.hpp"

#include <webkit2/webkit2.h>

#include "app/assets.hpp"
#include "app/shell/main_window.hpp"
#include "core/paths.hpp"

namespace lvkw_app::shell {

namespace {

void refuse(WebKitURISchemeRequest* request, const SchemeHooks& hooks) {
  if (hooks.on_refused) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    hooks.on_refused(uri != nullptr ? uri : "");
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto& hooks = *static_cast<SchemeHooks*>(data);
  if (uri == nullptr || path == nullptr || !std::string_view(uri).starts_with(kAppPagePrefix))
    return refuse(request, hooks);
  auto asset = find_asset(path);
  if (!asset) return refuse(request, hooks);
  if (hooks.on_served) hooks.on_served(path);

  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string mime(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string policy(kContentSecurityPolicy);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitWebsiteDataManager* data_manager() {
  auto data = lvkw_core::paths::manager_data_dir();
  auto cache = lvkw_core::paths::manager_cache_dir();
  if (!data || !cache) return webkit_website_data_manager_new_ephemeral();
  const auto data_dir = *data / "webview";
  const auto cache_dir = *cache / "webview";
  return webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                         cache_dir.c_str(), nullptr);
}

}  // namespace

WebKitWebContext* app_web_context(SchemeHooks hooks) {
  WebKitWebsiteDataManager* manager = data_manager();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(context, "lvkw", on_scheme_request, new SchemeHooks(std::move(hooks)),
                                         [](gpointer data) { delete static_cast<SchemeHooks*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "lvkw");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "lvkw");
  return context;
}

}  // namespace lvkw_app::shell
