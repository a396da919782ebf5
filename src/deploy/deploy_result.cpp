#include "deploy/deploy_result.hpp"

namespace vantrel::deploy {

void to_json(nlohmann::ordered_json& out, const DeployResult& result) {
  out = nlohmann::ordered_json::object();
  out["success"] = result.success;
  out["message"] = result.message;
  out["files_transferred"] = result.files_transferred;
}

std::string serialize_deploy_result(const DeployResult& result) {
  return nlohmann::ordered_json(result).dump(-1, ' ', false,
                                             nlohmann::json::error_handler_t::replace);
}

}  // namespace vantrel::deploy
