/*
 * Keeps the shared pipe with its address as the key, and reports that key upon destruction.
 */
#include "connectivity/pipe_proxy.h"

namespace Connectivity {

PipeProxy::PipeProxy(const boost::shared_ptr<Network::Pipe>& pipe, RemovePipeCallback* callback)
    : m_pipe(pipe), m_key(KeyOf(pipe.get())), m_callback(callback)
{
}

PipeProxy::~PipeProxy()
{
    if (m_callback)
        m_callback->OnPipeRemoved(m_key);
}

}  // namespace Connectivity
