// The provider commands: a configured provider is looked up in the task, and the network work
// (its connection test or a project listing) runs on the blocking pool with a copy of it.
#include "commands/handlers.hpp"
#include "config/store.hpp"
#include "providers/connection_test.hpp"
#include "providers/listing.hpp"

namespace vantrel::commands {
namespace {

// The first provider whose id is exactly `id`, copied out of a fresh configuration.
Result<config::GitProvider> find_provider(const CallPtr& call, const std::string& id) {
  // Loading may wait for the configuration lock.
  const config::AppConfig cfg =
      held_on_worker(*call, [&] { return config::load_config(call->services.secrets); });
  for (const auto& provider : cfg.providers) {
    if (provider.id == id) return config::clone_git_provider(provider);
  }
  return fail("Provider not found");
}

}  // namespace

void test_provider_connection(const CallPtr& call) {
  auto id = call->args.text("providerId");
  if (!id) return reject(*call, id.error());
  auto provider = find_provider(call, *id);
  if (!provider) return reject(*call, provider.error());
  run_blocking<providers::ProviderTestResult>(
      call,
      [provider = std::move(*provider)]() -> Result<providers::ProviderTestResult> {
        return providers::test_connection(provider);
      },
      [](const CallPtr& done, Result<providers::ProviderTestResult> result) {
        answer(*done, result);
      });
}

void list_remote_projects(const CallPtr& call) {
  auto id = call->args.text("providerId");
  if (!id) return reject(*call, id.error());
  auto search = call->args.text("search");
  if (!search) return reject(*call, search.error());
  auto provider = find_provider(call, *id);
  if (!provider) return reject(*call, provider.error());
  run_blocking<std::vector<providers::RemoteProject>>(
      call,
      [type = provider->provider_type, url = provider->url, token = provider->token,
       search = *search] { return providers::list_provider_projects(type, url, token, search); },
      [](const CallPtr& done, Result<std::vector<providers::RemoteProject>> projects) {
        answer(*done, projects);
      });
}

}  // namespace vantrel::commands
