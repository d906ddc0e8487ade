#pragma once
// Where a run reports its status (WM_UPDATE_STATUS codes and values): called
// from the link worker's thread, delivered on the front end's own thread in
// posting order.

class IRunStatusSink {
  public:
    virtual ~IRunStatusSink() = default;
    virtual void PostStatus(int code, long value) = 0;
};
