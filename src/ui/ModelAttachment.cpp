/*
 * Swaps the model a helper follows: the old connections go first, then the new model's are made,
 * then the subclass and QML are told.
 */
#include "ui/ModelAttachment.h"

#include "model/ViewerModel.h"

namespace parlor
{

QObject* ModelAttachment::model() const
{
    return m_model.data();
}

ViewerModel* ModelAttachment::attachedModel() const
{
    return static_cast<ViewerModel*>(m_model.data());
}

void ModelAttachment::setModel(QObject* object)
{
    // An object of another type casts to null and so detaches the model.
    auto* model = qobject_cast<ViewerModel*>(object);
    if (model == attachedModel())
        return;
    for (const auto& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_model = model;
    if (model)
        m_connections = connectModel(*model);
    modelReplaced();
    emit modelChanged();
}

} // namespace parlor
