/*
 * Turns a deployment's result into a JSON object whose keys keep the order assigned here.
 */
#include "deploy/deploy_result.hpp"

namespace vantrel::deploy {

void to_json(nlohmann::ordered_json& out, const DeployResult& result) {
  out = nlohmann::ordered_json::object();
  out["success"] = result.success;
  out["message"] = result.message;
  out["files_transferred"] = result.files_transferred;
}

}  // namespace vantrel::deploy
