#include "Module.h"

#include "AppContext.h"

namespace framework {

void Module::sendEvent(const std::string& name, foundation::Object body) const
{
    // Once the app context is gone, events go nowhere.
    if (auto context = m_appContext.lock())
        context->sendEvent(*this, name, std::move(body));
}

}
