#include "app/not_built.h"

namespace app {

Task App::start_model_download(const std::string&, const ai::model::ModelSpec&) { return not_built("start_model_download"); }

}  // namespace app
