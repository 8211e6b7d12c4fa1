#include "RootView.h"

#include "Host.h"

namespace host {

RootView::RootView(std::shared_ptr<Host> host, std::string moduleName, foundation::Object initialProperties, ui::Rect frame)
    : ui::View(frame)
    , m_host(std::move(host))
    , m_moduleName(std::move(moduleName))
    , m_initialProperties(std::move(initialProperties))
{
    setBackgroundColor(ui::Color::white());
}

}
