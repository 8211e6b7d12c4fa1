#pragma once
// The host's root view: the view in the main window that shows the
// JavaScript application started under `moduleName`. Main thread.

#include "foundation/Value.h"
#include "ui/View.h"

#include <memory>
#include <string>

namespace host {

class Host;

class RootView : public ui::View {
public:
    RootView(std::shared_ptr<Host> host, std::string moduleName, foundation::Object initialProperties, ui::Rect frame);

    std::shared_ptr<Host> host() const { return m_host.lock(); }
    const std::string& moduleName() const { return m_moduleName; }
    const foundation::Object& initialProperties() const { return m_initialProperties; }

private:
    std::weak_ptr<Host> m_host;
    std::string m_moduleName;
    foundation::Object m_initialProperties;
};

}
