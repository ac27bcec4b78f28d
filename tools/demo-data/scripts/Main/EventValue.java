package Main;

// A value for the event log: the variant it carries, by id.
public class EventValue {
    public int m_resource;

    public EventValue(int variant) {
        m_resource = variant;
    }
}
