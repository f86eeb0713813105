#pragma once

#include <zentrova/graph/SingleBusAudioSinkNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

class Pipe;

// The built-in node "Zentrova.PipeSink": writes each block it receives into its own pipe, which the
// PipeSourceNodes naming the pipe's ID read, in this graph or another one. The pipe is created with
// the node under a generated ID ("pipe1", ...) and renamed through the property "pipeID"; an ID
// another pipe holds is refused with "Pipe ID '<id>' is already in use.".
//
// Control thread: construction, destruction, "pipeID". Audio thread: setBusFormat (formats above
// 48000 frames are refused with an error log) and consume.
class PipeSinkNode : public SingleBusAudioSinkNode {
public:
    // The configuration is not read.
    explicit PipeSinkNode(const ZVAnyMap& config);
    ~PipeSinkNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // The node's pipe, for the node's whole life.
    Pipe& getPipe() const noexcept { return *pipe_; }

    bool setBusFormat(AudioBusFormat& input) override;
    // The pipe's write: false when nothing could be written.
    bool consume(AudioBus& input) noexcept override;

private:
    Pipe* pipe_;
    // Audio thread.
};

} // namespace zentrova
