// Component model: ownership and destruction order, removal notices, loading state, Assign, status texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/component/Component.h"
#include "platform/component/IdComponent.h"
#include "platform/rtl/Exception.h"

namespace {

// Records notifications and its own destruction in a shared log.
class Probe : public TComponent {
 public:
  // The log is held by reference and written to up to the destructor, so each test declares it
  // before the probes that use it.
  Probe(TComponent* owner, std::string name, std::vector<std::string>& log) : TComponent(owner), log_(log) {
    SetName(name);
  }
  // Logged before the base destructor starts, so this entry comes ahead of the notices and owned
  // deletions that the base sets off.
  ~Probe() override { log_.push_back("destroy " + Name()); }
  std::string ClassName() const override { return "TProbe"; }

 protected:
  // A removal entry reads "receiver remove other". The other's name is still readable when its
  // Probe part is already destroyed, because the name lives in the base.
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    // An inserted component is told about from inside its constructor: it has no name yet.
    log_.push_back(Name() + (op == opInsert ? " insert" : " remove " + c->Name()));
  }
  // The suffix shows up only if the loading state is still set when this runs; the loading test
  // expects entries without it.
  void Loaded() override { log_.push_back("loaded " + Name() + (IsLoading() ? " (loading)" : "")); }

 private:
  std::vector<std::string>& log_;
};

using Log = std::vector<std::string>;

TEST(ComponentTest, OwnerDestroysOwnedComponentsInReverseOrderAfterNotifying) {
  Log log;
  // On the heap so that the test picks the moment of destruction and can read the log afterwards.
  auto* owner = new Probe(nullptr, "owner", log);
  Probe outsider(nullptr, "outsider", log);
  new Probe(owner, "a", log);
  new Probe(owner, "b", log);
  new Probe(owner, "c", log);
  EXPECT_EQ(owner->Components().size(), 3u);
  EXPECT_EQ(owner->FindComponent("B")->Name(), "b") << "names compare without case";
  EXPECT_EQ(owner->FindComponent("d"), nullptr);
  // The outsider neither owns the owner nor is owned by it, so this registration is its only
  // reason to be told.
  outsider.FreeNotification(owner);
  // Drops the three "owner insert" entries, leaving only what the deletion causes.
  log.clear();
  delete owner;
  // The derived destructor runs first; then the notices, then the owned components, last one first.
  EXPECT_EQ(log, (Log{"destroy owner", "outsider remove owner", "destroy c", "destroy b", "destroy a"}));
}

TEST(ComponentTest, OwnerIsToldOfInsertAndRemoval) {
  Log log;
  Probe owner(nullptr, "owner", log);
  auto* child = new Probe(&owner, "child", log);
  EXPECT_EQ(child->Owner(), &owner);
  delete child;  // deleted directly: leaves the owner's list
  EXPECT_TRUE(owner.Components().empty());
  auto* kept = new Probe(&owner, "kept", log);
  // The notice is sent while the component is still alive, so "owner remove kept" precedes
  // "destroy kept", the reverse of the direct delete above.
  owner.RemoveComponent(kept);  // released without being deleted
  EXPECT_EQ(kept->Owner(), nullptr);
  EXPECT_TRUE(owner.Components().empty());
  // Ownership is back with the test after the release, and this delete must not notify the former
  // owner a second time.
  delete kept;
  EXPECT_EQ(log, (Log{"owner insert", "destroy child", "owner remove child", "owner insert",
                      "owner remove kept", "destroy kept"}));
}

TEST(ComponentTest, FreeNotificationIsSymmetricAndCanBeWithdrawn) {
  struct Case {
    const char* name;
    bool withdraw;
    Log expected;
  };
  const Case cases[] = {
      {"registered", false, {"x remove y"}},
      {"withdrawn", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    Probe x(nullptr, "x", log);
    {
      // The inner scope ends y's life while x is still there to receive the notice.
      Probe y(nullptr, "y", log);
      y.FreeNotification(&x);  // registering from either side tells both
      y.FreeNotification(&x);  // twice: still one notice
      // Withdrawn from the opposite side to the one that registered; one call cancels both
      // registrations.
      if (c.withdraw) x.RemoveFreeNotification(&y);
      log.clear();
    }
    // The probe logs its own destruction in both cases; without that entry only notices to x
    // remain, so the withdrawn case expects an empty log.
    log.erase(std::remove(log.begin(), log.end(), "destroy y"), log.end());
    EXPECT_EQ(log, c.expected);
  }
}

TEST(ComponentTest, NoNoticeToAComponentThatIsAlreadyGone) {
  Log log;
  Probe x(nullptr, "x", log);
  {
    Probe y(nullptr, "y", log);
    auto* z = new Probe(nullptr, "z", log);
    z->FreeNotification(&x);
    z->FreeNotification(&y);
    // z goes before both listeners, so neither x nor y may still refer to it when its own
    // destructor runs.
    delete z;  // tells x and y
  }
  // y is gone; x's registration list must not hold it (its destructor would touch freed memory).
  EXPECT_EQ(std::count(log.begin(), log.end(), "x remove z"), 1);
  // Entries are counted instead of comparing the whole log, which leaves the order of the two
  // notices open.
  EXPECT_EQ(std::count(log.begin(), log.end(), "y remove z"), 1);
}

TEST(ComponentTest, LoadingStateCoversOwnedComponentsAndLoadedRunsChildrenFirst) {
  Log log;
  Probe owner(nullptr, "owner", log);
  auto* a = new Probe(&owner, "a", log);
  auto* b = new Probe(&owner, "b", log);
  // A grandchild, so that the loading state has to travel down two levels of ownership.
  new Probe(a, "a1", log);
  log.clear();
  owner.BeginLoading();
  EXPECT_TRUE(owner.IsLoading());
  EXPECT_TRUE(a->IsLoading());
  EXPECT_TRUE(a->FindComponent("a1")->IsLoading());
  owner.EndLoading();
  EXPECT_FALSE(owner.IsLoading());
  EXPECT_FALSE(b->IsLoading());
  // Depth first, siblings in the order they were created: a1 before its owner a, then b, and the
  // outermost owner last.
  EXPECT_EQ(log, (Log{"loaded a1", "loaded a", "loaded b", "loaded owner"}));
}

class Color : public TPersistent {
 public:
  std::string ClassName() const override { return "TColorSettings"; }
  // Takes over the value only from another Color; any other source goes to the base, which turns
  // to the source's AssignTo.
  void Assign(const TPersistent& source) override {
    if (auto* c = dynamic_cast<const Color*>(&source)) {
      value = c->value;
      return;
    }
    TPersistent::Assign(source);
  }
  int value = 0;
};

// Overrides neither Assign nor AssignTo, so it ends in the base class's error both as source and
// as destination.
class Shape : public TPersistent {
 public:
  std::string ClassName() const override { return "TShapeSettings"; }
};

// Knows how to copy itself into a Color (the AssignTo side).
class Paint : public TPersistent {
 public:
  std::string ClassName() const override { return "TPaint"; }

 protected:
  void AssignTo(TPersistent& dest) const override {
    if (auto* c = dynamic_cast<Color*>(&dest)) {
      // Paint has no value of its own; the fixed 7 proves that the copy came through this method.
      c->value = 7;
      return;
    }
    // A destination that is not a Color is left to the base, which raises the conversion error.
    TPersistent::AssignTo(dest);
  }
};

TEST(ComponentTest, AssignCopiesKnownClassesAndRaisesForOthers) {
  Color a, b;
  b.value = 3;
  a.Assign(b);
  EXPECT_EQ(a.value, 3);
  a.Assign(Paint());
  EXPECT_EQ(a.value, 7) << "the source's AssignTo is asked";
  struct Case {
    TPersistent* dest;
    const TPersistent* source;
    const char* message;
  };
  Shape shape;
  Paint paint;
  // The rows fail by different routes: Color's cast rejects a Shape, Shape has no Assign of its
  // own, and Paint's cast rejects a Shape. The message names the source first, then the
  // destination.
  const Case cases[] = {
      {&a, &shape, "Cannot assign a TShapeSettings to a TColorSettings"},
      {&shape, &a, "Cannot assign a TColorSettings to a TShapeSettings"},
      {&shape, &paint, "Cannot assign a TPaint to a TShapeSettings"},
  };
  for (const Case& c : cases) {
    try {
      c.dest->Assign(*c.source);
      // Without this a row that raises nothing would pass unnoticed.
      ADD_FAILURE() << "assigned: " << c.message;
    } catch (const rtl::EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(ComponentTest, StatusTextsAndWorkEvents) {
  TIdComponent c;
  std::vector<std::string> seen;
  c.OnStatus = [&](TObject* sender, TIdStatus, const std::string& text) {
    EXPECT_EQ(sender, &c);
    seen.push_back(text);
  };
  c.ReportStatus(hsResolving, "ftp.example.com");
  c.ReportStatus(hsConnecting, "127.0.0.1");
  c.ReportStatus(hsConnected);
  c.ReportStatus(hsDisconnecting);
  c.ReportStatus(hsDisconnected);
  // This status adds no wording of its own: the text arrives unchanged, percent signs included.
  c.ReportStatus(ftpTransfer, "100% done %s");  // the argument is text, not a format
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Resolving hostname ftp.example.com.", "Connecting to 127.0.0.1.",
                                      "Connected.", "Disconnecting.", "Disconnected.", "100% done %s"}));

  std::vector<std::string> work;
  c.ReportStatus(hsConnected);  // handlers are optional
  c.OnWorkBegin = [&](TObject*, TWorkMode m, int64_t max) {
    work.push_back("begin " + std::to_string(m) + " " + std::to_string(max));
  };
  c.OnWork = [&](TObject*, TWorkMode, int64_t n) { work.push_back("work " + std::to_string(n)); };
  c.OnWorkEnd = [&](TObject*, TWorkMode m) { work.push_back("end " + std::to_string(m)); };
  // No maximum is given, so the handler receives 0; together with wmRead, which prints as 0, that
  // makes "begin 0 0".
  c.BeginWork(wmRead);
  c.DoWork(wmRead, 10);
  c.EndWork(wmRead);
  EXPECT_EQ(work, (std::vector<std::string>{"begin 0 0", "work 10", "end 0"}));
  TIdComponent quiet;
  EXPECT_NO_THROW(quiet.BeginWork(wmWrite, 5));  // no handler assigned
  EXPECT_NO_THROW(quiet.ReportStatus(hsConnected));
}

}  // namespace
