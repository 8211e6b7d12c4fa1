/*
 * Makes the controller's view once, on first access, using a plain view when loadView returns
 * none.
 */
#include "ViewController.h"

namespace ui {

std::shared_ptr<View> ViewController::view()
{
    if (!m_view) {
        m_view = loadView();
        if (!m_view)
            m_view = std::make_shared<View>();
        viewDidLoad();
    }
    return m_view;
}

std::shared_ptr<View> ViewController::loadView()
{
    return std::make_shared<View>();
}

}
